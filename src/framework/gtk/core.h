// The WebKitGTK application behind WebviewApp: the main loop and its task queue, the windows,
// event and channel delivery to the pages, the page bridge's entry. Internal to framework/gtk.
//
// Threads: the main thread owns everything GTK and WebKit, the page listeners and each window's
// main-thread fields. The window table, backend listeners, open channels and holds are guarded
// by their own locks and may be used from any thread; other threads reach the rest by posting
// to the main queue.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "framework/app_handle.h"
#include "framework/app_options.h"
#include "framework/backend_listeners.h"
#include "framework/invoke_router.h"
#include "framework/main_queue.h"
#include "framework/page_listeners.h"
#include "framework/window_rules.h"

namespace qz::framework::gtk {

// One window. `config` and `address` are fixed when it is made; the GTK fields and `document`
// belong to the main thread.
struct WindowEntry {
  WindowConfig config;
  WindowAddress address;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::string document;       // the page load that last called through the bridge
  std::string launcher_load;  // the address the window itself loads, until that is decided
  bool destroyed = false;

  std::atomic<bool> gone{false};  // set once destroyed; read anywhere
  std::mutex mu;                  // guards destroy_handlers
  std::vector<std::function<void()>> destroy_handlers;
};

class Core : public AppHandle, public std::enable_shared_from_this<Core> {
 public:
  static Result<std::shared_ptr<Core>> create(AppOptions options);
  // gtk_init_check: "cannot open the display" when it fails.
  static Result<void> open_display();
  ~Core() override;

  // AppHandle
  void emit(std::string_view event, AnswerJson payload) override;
  void emit_to(std::string_view window, std::string_view event, AnswerJson payload) override;
  ListenerId listen(std::string event, EventHandler handler) override;
  void unlisten(ListenerId id) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<std::shared_ptr<Window>> create_window(WindowConfig config) override;
  std::optional<WindowConfig> window_config(std::string_view label) const override;
  Result<std::optional<Monitor>> monitor_at(int x, int y) override;
  void run_on_main(std::function<void()> task) override;
  StateRegistry& states() override;
  Result<void> open_url(std::string url) override;                     // in opener.cpp
  void any_window_focused(std::function<void(bool)> answer) override;  // in notifications.cpp
  void notify(Notification notification) override;                     // in notifications.cpp
  AppHold hold() override;
  void exit(int code) override;
  void restart() override;

  int run();
  // Destroys the windows and lets go of WebKit; on the main thread, once.
  void shut_down();

  // For the bridge, the plugins, the windows and the test hook.
  bool on_main_thread() const;
  std::shared_ptr<WindowEntry> find_window(std::string_view label) const;
  // Queues one message for the page of `window` loaded as `document`; messages of one turn of
  // the loop go to a window in one batch.
  void send_to_page(std::string window, std::string document, std::string message);
  // A request from the bridge script of window `label` (main thread).
  void handle_request(const std::string& label,
                      const std::string& document,
                      std::string_view detail);
  // Runs the main queue now and sends the pages their messages, except that the messages for
  // `reply_window`, when they fit one call, are answered for the reply of the bridge message
  // being handled: a command that answers at once reaches its page in one round trip.
  std::string deliver_now(std::string_view reply_window);
  const std::string& bridge_key() const { return bridge_key_; }
  const AppOptions& options() const { return options_; }
  WebKitUserContentFilter* top_frame_filter() const { return top_frame_filter_; }
  PageListeners& page_listeners() { return page_listeners_; }  // main thread

 private:
  explicit Core(AppOptions options);
  Result<void> start_webkit();
  void register_plugins();
  static gboolean run_queue(gpointer self);
  void add_to_batch(const std::string& window, std::string document, std::string message);
  std::string flush_pages(std::string_view reply_window = {});
  void deliver_event(const std::string& event,
                     const std::optional<std::string>& window,
                     const std::vector<ListenerId>& listeners,
                     const nlohmann::json& payload,
                     const std::string& payload_text);
  void send(std::optional<std::string> window, std::string_view event, AnswerJson payload);
  void make_window(const std::shared_ptr<WindowEntry>& entry);
  void window_destroyed(const std::shared_ptr<WindowEntry>& entry);
  void exit_when_idle();
  Result<Channel> open_channel(const std::string& window,
                               const std::string& document,
                               std::string_view reference);
  // Starts the program again in this process; returns only when that fails.
  void exec_again();

  friend class PageChannelSink;
  friend class GtkWindowHandle;
  friend struct WindowSignals;

  AppOptions options_;
  const std::thread::id main_thread_;
  std::string bridge_key_;
  InvokeRouter router_;
  StateRegistry states_;
  MainQueue queue_;

  // Main loop. The idle source that runs the queue is scheduled at most once at a time.
  GMainLoop* loop_ = nullptr;
  std::vector<guint> signal_sources_;  // SIGTERM, SIGINT and SIGHUP end the application
  std::mutex wake_mu_;
  bool wake_scheduled_ = false;
  std::atomic<bool> stopped_{false};
  std::atomic<int> exit_code_{0};
  std::atomic<bool> exit_requested_{false};
  std::atomic<bool> restart_requested_{false};

  WebKitWebsiteDataManager* data_manager_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentFilter* top_frame_filter_ = nullptr;

  mutable std::mutex windows_mu_;
  std::map<std::string, std::shared_ptr<WindowEntry>, std::less<>> windows_;

  BackendListeners backend_listeners_;

  std::atomic<int> holds_{0};

  // Main thread: libnotify is set up at the first notification that finds a session bus.
  bool notifications_ready_ = false;
  bool body_markup_ = false;

  std::mutex channels_mu_;
  std::set<std::tuple<std::string, std::string, uint64_t>> open_channels_;

  // Main thread: page listeners, and the messages of this turn by window, in order.
  PageListeners page_listeners_;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> batches_;
};

}  // namespace qz::framework::gtk

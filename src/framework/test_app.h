// An in-process implementation of AppHandle for headless tests of the subsystems: it records
// every event, every notification and every address it was asked to open (failing on request),
// answers the focus question as the test sets it, keeps windows by label
// (recording what was asked of them), queues main-thread tasks until the test runs them, and
// makes calls the way a page in a window would, recording the answer and every channel message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_handle.h"
#include "framework/backend_listeners.h"
#include "framework/invoke.h"
#include "framework/main_queue.h"

namespace qz::framework {

class TestApp;

// A window of the test application. Records the requests made of it.
class TestWindow : public Window {
 public:
  TestWindow(std::weak_ptr<TestApp> app, WindowConfig config);

  std::string label() const override;
  Result<void> set_focus() override;
  Result<void> unminimize() override;
  Result<void> close() override;
  Result<void> hide() override;
  Result<void> run_script(std::string function_body, nlohmann::json argument) override;
  Result<std::optional<Monitor>> current_monitor() override;
  void on_destroyed(std::function<void()> handler) override;

  struct Script {
    std::string body;
    nlohmann::json argument;
  };
  WindowConfig config() const;
  int focus_count() const;
  int unminimize_count() const;
  bool hidden() const;
  bool closed() const;
  std::vector<Script> scripts() const;
  void set_monitor(std::optional<Monitor> monitor);

 private:
  friend class TestApp;
  void destroyed();  // called by the app, on the main thread
  template <typename Change>
  Result<void> act(Change change);

  std::weak_ptr<TestApp> app_;
  const WindowConfig config_;
  mutable std::mutex mu_;
  int focus_count_ = 0;
  int unminimize_count_ = 0;
  bool hidden_ = false;
  bool closed_ = false;
  std::vector<Script> scripts_;
  std::optional<Monitor> monitor_ = Monitor{"test", 0, 0, 1920, 1080, 1};
  std::vector<std::function<void()>> destroy_handlers_;
};

// What a call answered, and what its channels carried. Filled from any thread.
class TestCall {
 public:
  struct Answer {
    bool ok = false;
    nlohmann::json value;  // the result, or the error text
    std::string text;      // `value` as JSON text, its members in the order the page gets them
  };
  struct ChannelLog {
    std::vector<nlohmann::json> messages;  // in index order
    std::optional<uint64_t> end;           // the end mark's index, once the channel closed
  };

  // The answer, waiting up to `timeout` for it.
  std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::optional<Answer> answer() const;
  // Waits up to `timeout` for the end mark of channel `id`; gives its log as it is then.
  ChannelLog wait_channel(uint64_t id,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  friend class TestApp;
  class Sink;
  void answered(bool ok, CommandAnswer value);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<Answer> answer_;
  std::map<uint64_t, ChannelLog> channels_;
};

class TestApp : public AppHandle, public std::enable_shared_from_this<TestApp> {
 public:
  // `configured` are the windows of the configuration; none is opened until asked for.
  static std::shared_ptr<TestApp> create(std::vector<WindowConfig> configured = {});

  void emit(std::string_view event, AnswerJson payload) override;
  void emit_to(std::string_view window, std::string_view event, AnswerJson payload) override;
  ListenerId listen(std::string event, EventHandler handler) override;
  void unlisten(ListenerId id) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<std::shared_ptr<Window>> create_window(WindowConfig config) override;
  std::optional<WindowConfig> window_config(std::string_view label) const override;
  // Answers at once from the monitors set_monitors gave (none at first).
  Result<std::optional<Monitor>> monitor_at(int x, int y) override;
  void run_on_main(std::function<void()> task) override;
  StateRegistry& states() override;
  // Records the address and answers at once, without the main thread.
  Result<void> open_url(std::string url) override;
  // Answers at once, on the asking thread: what set_focused() last said (no focus at first).
  void any_window_focused(std::function<void(bool)> answer) override;
  // Records the notification.
  void notify(Notification notification) override;
  AppHold hold() override;
  void exit(int code) override;
  void restart() override;

  struct SentEvent {
    std::optional<std::string> window;  // set for emit_to
    std::string event;
    nlohmann::json payload;
    std::string text;  // `payload` as JSON text, its members in the order the pages get them
  };
  // Every event sent so far, in the order sent.
  std::vector<SentEvent> events() const;
  // Every address open_url was asked to open so far, in order, refused ones too.
  std::vector<std::string> opened_urls() const;
  // From now on open_url fails with `error`; nullopt makes it succeed again.
  void fail_open_url(std::optional<std::string> error);
  // The desktop's monitors from now on, and which of them is the primary one (none: no primary).
  void set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary);
  // Whether a window has the input focus, from now on.
  void set_focused(bool focused);
  // Every notification shown so far, in order, with its click action.
  std::vector<Notification> notifications() const;
  // Clicks notification `index` (in the order shown): its action is queued for the main thread
  // (run_pending runs it). False when there is no such notification.
  bool click_notification(size_t index);
  // From now on create_window refuses every window with `error`; nullopt lets it make them again.
  void fail_create_window(std::optional<std::string> error);
  // Runs the queued main-thread tasks (backend listener deliveries included), in order, until
  // the queue is empty; answers how many ran.
  size_t run_pending();
  std::shared_ptr<TestWindow> test_window(std::string_view label);
  int holds() const;
  std::optional<int> exit_code() const;
  bool restart_requested() const;

  // A call as the page in `window` makes it; `args` is the arguments object. The returned
  // record fills in when the command answers and as its channels carry messages.
  struct Call {
    Invoke invoke;
    std::shared_ptr<TestCall> record;
  };
  Call call(std::string command, nlohmann::json args, std::string window = "main");
  // The same with the arguments as the page's request text gives them: read by the strict JSON
  // reader, keeping the keys the text repeats for the command's readers, as the page bridge does.
  // Throws std::invalid_argument when `args_text` is not one JSON object.
  Call call_text(std::string command, std::string_view args_text, std::string window = "main");

 private:
  friend class TestWindow;
  explicit TestApp(std::vector<WindowConfig> configured);
  void send(std::optional<std::string> window, std::string_view event, AnswerJson payload);
  void window_closed(const std::string& label);

  const std::vector<WindowConfig> configured_;
  StateRegistry states_;
  MainQueue queue_;
  mutable std::mutex mu_;
  std::vector<SentEvent> events_;
  std::vector<std::string> opened_urls_;
  std::optional<std::string> open_url_error_;
  bool focused_ = false;
  std::vector<Monitor> monitors_;
  std::optional<size_t> primary_monitor_;
  std::vector<Notification> notifications_;
  std::optional<std::string> create_window_error_;
  BackendListeners listeners_;
  std::map<std::string, std::shared_ptr<TestWindow>, std::less<>> windows_;
  int holds_ = 0;
  std::optional<int> exit_code_;
  bool restart_ = false;
};

}  // namespace qz::framework

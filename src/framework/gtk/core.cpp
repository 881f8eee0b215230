/*
 * Runs the application around one GTK main loop: it keeps the windows, carries messages between
 * pages and backend, and ends or restarts the process. Work for the main thread is posted to
 * queue_, whose wake-up adds an idle source; run_queue then runs the tasks, and flush_pages
 * delivers what they gathered in batches_. Requests enter through handle_request, and their
 * answers leave through send_to_page and the same queue as events and channel messages, which
 * keeps them in one order. A Core comes from create, then run blocks until exit, and shut_down
 * closes the queue before it destroys the windows.
 */
#include "framework/gtk/core.h"

#include <glib-unix.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "base/hash.h"
#include "base/random.h"
#include "base/secret.h"
#include "framework/bridge/bridge_messages.h"
#include "framework/gtk/internal.h"
#include "framework/gtk/window_handle.h"

namespace qz::framework::gtk {
namespace {

// True from create until shut_down is done, so a process has at most one running Core.
std::atomic<bool> g_app_alive{false};

// The per-process key that opens the bridge to our own pages: 32 random bytes in hex.
std::string random_key() {
  auto bytes = random_bytes<32>();
  std::string key = to_hex(bytes);
  wipe(bytes);
  return key;
}

// Removes the weak reference the queue's idle source carries.
void drop_weak_core(gpointer data) {
  delete static_cast<std::weak_ptr<Core>*>(data);
}

// A termination signal ends the application as exit(0) does. GLib delivers it as a source of
// the main loop, so this runs on the main thread, not in the signal handler.
gboolean end_on_signal(gpointer data) {
  if (auto core = static_cast<std::weak_ptr<Core>*>(data)->lock())
    core->exit(0);
  // Keeping the source in place also keeps its id valid for the g_source_remove in ~Core.
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Sends a channel's messages to the page that passed it; the end mark closes it.
class PageChannelSink : public ChannelSink {
 public:
  PageChannelSink(std::weak_ptr<Core> core, std::string window, std::string document, uint64_t id)
      : core_(std::move(core)),
        window_(std::move(window)),
        document_(std::move(document)),
        id_(id) {}

  void message(uint64_t index, std::string json_text) override {
    if (auto core = core_.lock()) {
      core->send_to_page(window_, document_, channel_message(id_, index, json_text));
    }
  }

  void end(uint64_t next_index) override {
    auto core = core_.lock();
    if (!core)
      return;
    // The end mark is queued before the number is freed. The other way round, open_channel could
    // give out the same number in between, and the new channel's first messages could be queued
    // ahead of the old one's end mark.
    core->send_to_page(window_, document_, channel_end_message(id_, next_index));
    std::lock_guard lock(core->channels_mu_);
    core->open_channels_.erase({window_, document_, id_});
  }

 private:
  std::weak_ptr<Core> core_;
  std::string window_, document_;
  uint64_t id_;
};

Result<void> Core::open_display() {
  // GTK opens the display once; later calls answer whether that worked.
  if (!gtk_init_check(nullptr, nullptr))
    return fail("cannot open the display");
  return {};
}

Result<std::shared_ptr<Core>> Core::create(AppOptions options) {
  if (!options.assets || !options.access || !options.commands) {
    return fail("the application needs an asset resolver, an access check and a command handler");
  }
  // RGBA takes four bytes a pixel, so a 32 x 32 icon must hold exactly 4096 bytes. The sides are
  // widened to size_t before they are multiplied, so the product is not computed in int.
  if (const Icon* icon = options.default_icon ? &*options.default_icon : nullptr;
      icon && (icon->width <= 0 || icon->height <= 0 ||
               icon->rgba.size() != size_t(icon->width) * size_t(icon->height) * 4)) {
    return fail("the default window icon must hold width x height RGBA pixels");
  }
  if (options.data_dir.empty() || options.cache_dir.empty()) {
    return fail("the application needs a data and a cache directory");
  }
  if (g_app_alive.exchange(true))
    return fail("an application is running already");
  if (Result<void> opened = open_display(); !opened) {
    // No Core exists yet whose shut_down would clear the flag, so it is cleared by hand. The
    // failures further down drop the only reference to `core`, and ~Core does it through
    // shut_down.
    g_app_alive = false;
    return fail(opened.error());
  }
  auto core = std::shared_ptr<Core>(new Core(std::move(options)));
  core->bridge_key_ = random_key();
  if (Result<void> started = core->start_webkit(); !started)
    return fail(started.error());
  if (const auto& icon = core->options_.default_icon)
    set_default_icon(*icon);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    core->signal_sources_.push_back(g_unix_signal_add_full(
        G_PRIORITY_HIGH, signal, end_on_signal, new std::weak_ptr<Core>(core), drop_weak_core));
  }
  register_plugin_commands(*core, core->router_);
  return core;
}

// The constructing thread becomes the main thread. The queue's callback keeps at most one idle
// source waiting: while wake_scheduled_ is set, further wake-ups rely on that one. The source
// holds a weak reference, so if it fires after the Core is gone it does nothing.
Core::Core(AppOptions options)
    : options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      router_(options_.access, options_.commands),
      queue_([this] {
        std::lock_guard lock(wake_mu_);
        if (wake_scheduled_ || stopped_)
          return;
        wake_scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, run_queue, new std::weak_ptr<Core>(weak_from_this()),
                        drop_weak_core);
      }),
      loop_(g_main_loop_new(nullptr, FALSE)) {}

Core::~Core() {
  shut_down();
  for (guint source : signal_sources_)
    g_source_remove(source);
  g_main_loop_unref(loop_);
}

Result<void> Core::start_webkit() {
  std::string data = options_.data_dir.string(), cache = options_.cache_dir.string();
  data_manager_ = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                  "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
  register_app_scheme(context_, &options_.assets);
  auto filter = make_top_frame_filter(options_.cache_dir / "navigation-rules");
  if (!filter)
    return fail(filter.error());
  top_frame_filter_ = *filter;
  return {};
}

gboolean Core::run_queue(gpointer data) {
  auto core = static_cast<std::weak_ptr<Core>*>(data)->lock();
  if (!core)
    return G_SOURCE_REMOVE;
  {
    // Cleared before the tasks run: a task posted while run_pending is at work must be able to
    // schedule a new source, or it could lie in the queue until something else wakes it.
    std::lock_guard lock(core->wake_mu_);
    core->wake_scheduled_ = false;
  }
  core->queue_.run_pending();
  core->flush_pages();
  return G_SOURCE_REMOVE;
}

bool Core::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

// --- Delivery to the pages ----------------------------------------------------------------------

void Core::send_to_page(std::string window, std::string document, std::string message) {
  queue_.post([this, window = std::move(window), document = std::move(document),
               message = std::move(message)]() mutable {
    add_to_batch(window, std::move(document), std::move(message));
  });
}

// Keeps one batch for each window, with the messages in the order they were added. batches_ has no
// lock of its own, so this must run on the main thread, as the queue's tasks do.
void Core::add_to_batch(const std::string& window, std::string document, std::string message) {
  auto batch = std::ranges::find(batches_, window, [](const auto& b) { return b.first; });
  if (batch == batches_.end())
    batch = batches_.insert(batches_.end(), {window, {}});
  batch->second.emplace_back(std::move(document), std::move(message));
}

// Empties batches_ and sends each window its messages as arrays of [document, message] pairs. If
// reply_window has exactly one call, its text is returned for the caller to send as the reply.
// With several calls they all go through deliver_batch, so their order does not depend on two ways
// of delivery. The result is empty when there is nothing to reply with.
std::string Core::flush_pages(std::string_view reply_window) {
  // A batch is cut into calls of about this size, so no single call grows without bound.
  constexpr size_t kCallBytes = 4 << 20;
  std::string reply;
  auto batches = std::move(batches_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly before new messages
  // are added.
  batches_.clear();
  for (auto& [label, messages] : batches) {
    auto entry = find_window(label);
    // Messages for a window that is gone or has no view yet are dropped, not kept for a later
    // flush.
    if (!entry || entry->destroyed || !entry->view)
      continue;
    std::vector<std::string> calls;
    nlohmann::json call = nlohmann::json::array();
    size_t bytes = 0;
    for (auto& [document, message] : messages) {
      // Messages for an earlier page load of the window have nobody left to take them.
      if (document != entry->document)
        continue;
      bytes += message.size();
      call.push_back(nlohmann::json::array({std::move(document), std::move(message)}));
      // The cut comes after the message that reaches the limit, so a message is never split and a
      // call can exceed 4 MiB. Messages of 3, 2 and 1 MiB give one call of 5 MiB and one of 1 MiB.
      if (bytes >= kCallBytes) {
        calls.push_back(to_json_text(call));
        call = nlohmann::json::array();
        bytes = 0;
      }
    }
    if (!call.empty())
      calls.push_back(to_json_text(call));
    if (label == reply_window && calls.size() == 1) {
      reply = std::move(calls.front());
      continue;
    }
    for (const auto& text : calls)
      deliver_batch(*entry, text);
  }
  return reply;
}

// --- Events -------------------------------------------------------------------------------------

void Core::emit(std::string_view event, AnswerJson payload) {
  send(std::nullopt, event, std::move(payload));
}

// The window narrows only which page listeners are asked; the backend's listeners for the event
// get it either way.
void Core::emit_to(std::string_view window, std::string_view event, AnswerJson payload) {
  send(std::string(window), event, std::move(payload));
}

void Core::send(std::optional<std::string> window, std::string_view event, AnswerJson payload) {
  // Written before the payload may be moved away, and from the ordered form: pages see the members
  // in the sender's order, while the conversion to nlohmann::json below sorts them.
  std::string text = ordered_json_text(payload);
  // The backend's listeners take the payload as a value; without any, it stays unconverted.
  std::vector<ListenerId> listeners = backend_listeners_.listening(event);
  nlohmann::json value = listeners.empty() ? nlohmann::json() : nlohmann::json(std::move(payload));
  queue_.post([this, event = std::string(event), window = std::move(window),
               listeners = std::move(listeners), payload = std::move(value),
               text = std::move(text)] { deliver_event(event, window, listeners, payload, text); });
}

void Core::deliver_event(const std::string& event,
                         const std::optional<std::string>& window,
                         const std::vector<ListenerId>& listeners,
                         const nlohmann::json& payload,
                         const std::string& payload_text) {
  backend_listeners_.deliver(listeners, event, payload);
  // Page listeners are looked up at delivery, whereas the backend's were fixed when the event was
  // sent. A page listener added in between still gets the event.
  for (auto& listener : page_listeners_.listening(event, window)) {
    add_to_batch(listener.window, std::move(listener.document),
                 event_message(event, listener.id, payload_text));
  }
}

ListenerId Core::listen(std::string event, EventHandler handler) {
  return backend_listeners_.add(std::move(event), std::move(handler));
}

void Core::unlisten(ListenerId id) {
  backend_listeners_.remove(id);
}

// --- Windows ------------------------------------------------------------------------------------

std::shared_ptr<WindowEntry> Core::find_window(std::string_view label) const {
  std::lock_guard lock(windows_mu_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<Window> Core::get_window(std::string_view label) {
  auto entry = find_window(label);
  if (!entry)
    return nullptr;
  return std::make_shared<GtkWindowHandle>(weak_from_this(), entry);
}

// The label is entered in windows_ before the window is built, so two threads asking for the same
// label cannot both get it. Off the main thread the handle is returned at once, and a queued task
// builds the window later.
Result<std::shared_ptr<Window>> Core::create_window(WindowConfig config) {
  auto address = check_window_config(config);
  if (!address)
    return fail(address.error());
  auto entry = std::make_shared<WindowEntry>();
  entry->config = std::move(config);
  entry->address = std::move(*address);
  {
    std::lock_guard lock(windows_mu_);
    // Checked under windows_mu_, because shut_down sets stopped_ before it takes this lock to list
    // the windows. An entry is therefore either refused here or found in that list.
    if (stopped_)
      return fail("the application has ended");
    if (windows_.contains(entry->config.label)) {
      return fail(window_exists_error(entry->config.label));
    }
    windows_.emplace(entry->config.label, entry);
  }
  if (on_main_thread()) {
    make_window(entry);
  } else {
    run_on_main([this, entry] { make_window(entry); });
  }
  return std::shared_ptr<Window>(std::make_shared<GtkWindowHandle>(weak_from_this(), entry));
}

std::optional<WindowConfig> Core::window_config(std::string_view label) const {
  for (const auto& config : options_.windows) {
    if (config.label == label)
      return config;
  }
  return std::nullopt;
}

Result<std::optional<Monitor>> Core::monitor_at(int x, int y) {
  // The main thread must answer directly: waiting on the future would block the very loop that has
  // to run the task.
  if (on_main_thread())
    return monitor_at_point(x, y);
  auto answer = std::make_shared<std::promise<std::optional<Monitor>>>();
  auto future = answer->get_future();
  run_on_main([answer, x, y] { answer->set_value(monitor_at_point(x, y)); });
  // The application may end before the task runs; the dropped task breaks the promise.
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail("the application has ended");
  }
}

void Core::make_window(const std::shared_ptr<WindowEntry>& entry) {
  // For a window created off the main thread, time passes before this runs; by then the window may
  // be gone or the application stopped.
  if (entry->gone || stopped_)
    return;
  build_window(*this, entry, context_);
}

void Core::window_destroyed(const std::shared_ptr<WindowEntry>& entry) {
  entry->destroyed = true;
  entry->gone = true;
  {
    std::lock_guard lock(windows_mu_);
    auto it = windows_.find(entry->config.label);
    // The label is freed only if it still stands for this entry, so another window under the same
    // label would keep its place.
    if (it != windows_.end() && it->second == entry)
      windows_.erase(it);
  }
  page_listeners_.drop_window(entry->config.label);
  remove_bridge(*entry);
  entry->window = nullptr;
  entry->view = nullptr;
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lock(entry->mu);
    // The handlers are taken out under the lock and called without it, so a handler may use the
    // entry's lock itself, and none is called twice.
    handlers.swap(entry->destroy_handlers);
  }
  for (auto& handler : handlers)
    handler();
  exit_when_idle();
}

// --- Life of the application --------------------------------------------------------------------

void Core::run_on_main(std::function<void()> task) {
  // Page messages sent before the task reach their pages before the task runs.
  queue_.post([this, task = std::move(task)] {
    flush_pages();
    task();
  });
}

StateRegistry& Core::states() {
  return states_;
}

AppHold Core::hold() {
  ++holds_;
  return AppHold([weak = weak_from_this()] {
    auto core = weak.lock();
    // The last release only queues the check, because it can happen on any thread. exit_when_idle
    // reads holds_ again on the main thread, so a hold taken in the meantime keeps the application
    // running.
    if (core && --core->holds_ == 0)
      core->run_on_main([core] { core->exit_when_idle(); });
  });
}

void Core::exit_when_idle() {
  bool no_windows;
  {
    std::lock_guard lock(windows_mu_);
    no_windows = windows_.empty();
  }
  if (no_windows && holds_ == 0)
    exit(0);
}

void Core::exit(int code) {
  // The first request decides the exit code: exit(2) followed by exit(0) ends with 2. Calls to
  // exit within this class mean this method, not the C library's function, so they return to their
  // caller.
  if (!exit_requested_.exchange(true))
    exit_code_ = code;
  // Queued, so a request made before the loop runs is not lost.
  queue_.post([this] { g_main_loop_quit(loop_); });
}

void Core::restart() {
  // Set before the exit is requested, so that run finds it when the loop has ended. The restart
  // takes place even if an earlier exit already fixed the code.
  restart_requested_ = true;
  exit(0);
}

// Creates the configured windows, runs `setup`, and only then enters the loop; if a window or
// `setup` fails, the result is 1 and the loop is not run. The restart comes after shut_down, since
// exec_again waits for child processes that end once the windows are gone.
int Core::run() {
  for (const auto& config : options_.windows) {
    if (!create_window(config)) {
      shut_down();
      return 1;
    }
  }
  if (options_.setup && !options_.setup(shared_from_this())) {
    shut_down();
    return 1;
  }
  g_main_loop_run(loop_);
  shut_down();
  if (restart_requested_) {
    exec_again();
    return 1;  // the restart failed
  }
  return exit_code_;
}

void Core::shut_down() {
  // Both run and ~Core call this; the exchange lets only the first call through.
  if (stopped_.exchange(true))
    return;
  queue_.close();
  // Destroying a window leads to window_destroyed, which takes windows_mu_ and erases from
  // windows_. The entries are therefore copied first and destroyed with the lock released.
  std::vector<std::shared_ptr<WindowEntry>> windows;
  {
    std::lock_guard lock(windows_mu_);
    for (auto& [label, entry] : windows_)
      windows.push_back(entry);
  }
  for (auto& entry : windows) {
    if (entry->window)
      gtk_widget_destroy(entry->window);
  }
  batches_.clear();
  g_clear_object(&context_);
  g_clear_object(&data_manager_);
  g_clear_pointer(&top_frame_filter_, webkit_user_content_filter_unref);
  // Let WebKit finish with its processes (the pages' storage is written as they go).
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  // Commands may still hold the handle, but this application is done with GTK.
  g_app_alive = false;
}

namespace {

// The processes started by any thread of this one (WebKit's web and network processes).
std::vector<pid_t> child_processes() {
  std::vector<pid_t> out;
  std::error_code ec;
  // Linux lists children by the thread that started them, so the list of the main thread alone
  // would not be enough. If the directory cannot be opened, the result is empty and nothing is
  // waited for.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid; in >> pid;)
      out.push_back(pid);
  }
  return out;
}

// Waits until every child process has ended, for at most `limit`. WebKit's network process writes
// the pages' storage when its connection closes, after the windows are gone: a new instance that
// came up before it has finished would read the storage as it was.
void wait_for_children(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<pid_t> waiting = child_processes();
  while (!waiting.empty() && std::chrono::steady_clock::now() < deadline) {
    std::erase_if(waiting, [](pid_t pid) {
      int status = 0;
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      // ECHILD means there is no such child left to wait for, for instance because it was reaped
      // elsewhere; it counts as ended, or the loop would run on to the deadline.
      return done == pid || (done < 0 && errno == ECHILD);
    });
    if (!waiting.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

void Core::exec_again() {
  wait_for_children(std::chrono::seconds(10));
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // The arguments are separated by NUL bytes. "app\0--x\0\0" gives "app", "--x" and "": an empty
  // argument is kept, and the final NUL adds none.
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos)
      end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> argv;
  // argv points into the strings of `args`, which must not change from here until execv.
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  // execv replaces the process image, and output still in stdio buffers would be lost with it. It
  // returns only on failure.
  std::fflush(nullptr);
  execv("/proc/self/exe", argv.data());
  std::perror("quor-launcher: restart");
}

// --- Bridge requests ----------------------------------------------------------------------------

Result<Channel> Core::open_channel(const std::string& window,
                                   const std::string& document,
                                   std::string_view reference) {
  auto id = parse_channel_reference(reference);
  if (!id)
    return fail(id.error());
  {
    std::lock_guard lock(channels_mu_);
    // A channel number is taken per window and page load, so a reloaded page can use the same
    // numbers again while channels of the earlier load are still open. The entry stays until the
    // sink's `end` removes it.
    if (!open_channels_.emplace(window, document, *id).second) {
      return fail(channel_in_use_error(*id));
    }
  }
  return Channel(*id, std::make_shared<PageChannelSink>(weak_from_this(), window, document, *id));
}

// Runs on the main thread for one request of a page. Unreadable requests and "__bridge_ready" are
// answered here; the rest go to the router with a responder and a channel opener. Both hold the
// Core weakly and carry the window and document, so a late answer stays tied to the page load that
// asked, and flush_pages drops it if the window has since loaded another.
void Core::handle_request(const std::string& label,
                          const std::string& document,
                          std::string_view detail) {
  auto entry = find_window(label);
  if (!entry || entry->destroyed || !entry->view)
    return;
  if (document != entry->document) {
    // A new page load in the window: the listeners of the one before are gone with it.
    entry->document = document;
    page_listeners_.keep_only_document(label, document);
  }
  auto request = parse_bridge_request(detail);
  if (!request) {
    send_to_page(label, document,
                 response_error_message(request.error().id, request.error().error));
    return;
  }
  const char* uri = webkit_web_view_get_uri(entry->view);
  CallContext context{PageOrigin{is_own_page(uri ? uri : ""), uri ? uri : ""}, document};
  if (request->cmd == "__bridge_ready") {
    send_to_page(label, document,
                 response_ok_message(request->id, to_json_text({{"window", label}})));
    return;
  }
  std::weak_ptr<Core> weak = weak_from_this();
  Responder responder(
      request->cmd, [weak, label, document, id = request->id](bool ok, CommandAnswer value) {
        auto core = weak.lock();
        if (!core)
          return;
        const AnswerJson* json = std::get_if<AnswerJson>(&value);
        // An error that is a JSON string is passed as its bare text, because
        // response_error_message quotes it itself; its JSON text would reach the page with a
        // second pair of quotes. Other errors are sent as their JSON text.
        core->send_to_page(label, document,
                           ok ? response_ok_message(id, answer_json_text(value))
                              : response_error_message(id, json != nullptr && json->is_string()
                                                               ? json->get<std::string>()
                                                               : answer_json_text(value)));
      });
  ChannelOpener opener = [weak, label, document](std::string_view reference) -> Result<Channel> {
    auto core = weak.lock();
    if (!core)
      return fail("the application has ended");
    return core->open_channel(label, document, reference);
  };
  router_.route(Invoke{std::move(request->cmd), std::move(request->args), label, shared_from_this(),
                       std::move(responder), std::move(opener), std::move(request->repeated_keys)},
                context);
}

// Running the queue first puts answers that are already posted into the batch, so a command that
// answers at once can have its answer in the reply to its own request.
std::string Core::deliver_now(std::string_view reply_window) {
  queue_.run_pending();
  return flush_pages(reply_window);
}

}  // namespace qz::framework::gtk

/*
 * Simulates an application in memory: requests are recorded or answered from what the test has
 * set. Event deliveries to backend listeners, window closes and notification clicks go through
 * queue_ and take effect only when the test calls run_pending(). A call carries a responder and a
 * channel opener that write into a TestCall, whose condition variable lets the test wait for
 * results from other threads. App, window and call each guard their own records with a mutex, and
 * window and focus callbacks run after it is released.
 */
#include "framework/test_app.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

#include "framework/window_rules.h"

namespace qz::framework {

// --- TestWindow -------------------------------------------------------------------------------

TestWindow::TestWindow(std::weak_ptr<TestApp> app, WindowConfig config)
    : app_(std::move(app)), config_(std::move(config)) {}

// config_ is const, so this and config() read it without the lock.
std::string TestWindow::label() const {
  return config_.label;
}

// The closed check and the change happen under one lock, so a request cannot slip in after
// closing. `change` must not lock mu_ again, as the mutex is not recursive.
template <typename Change>
Result<void> TestWindow::act(Change change) {
  std::lock_guard lock(mu_);
  if (closed_)
    return fail(window_closed_error(config_.label));
  change();
  return {};
}

Result<void> TestWindow::set_focus() {
  return act([&] { ++focus_count_; });
}

Result<void> TestWindow::unminimize() {
  return act([&] { ++unminimize_count_; });
}

Result<void> TestWindow::hide() {
  return act([&] { hidden_ = true; });
}

Result<void> TestWindow::run_script(std::string function_body, nlohmann::json argument) {
  return act([&] { scripts_.push_back({std::move(function_body), std::move(argument)}); });
}

Result<void> TestWindow::close() {
  {
    // This only checks. closed_ is set by destroyed() once the queued task runs, and until then
    // the window still accepts requests.
    std::lock_guard lock(mu_);
    if (closed_)
      return fail(window_closed_error(config_.label));
  }
  // Like the real window: the close is carried out on the main thread.
  if (auto app = app_.lock()) {
    app->run_on_main([app, label = config_.label] { app->window_closed(label); });
  }
  return {};
}

Result<std::optional<Monitor>> TestWindow::current_monitor() {
  std::lock_guard lock(mu_);
  if (closed_)
    return fail(window_closed_error(config_.label));
  return monitor_;
}

// While the window is open the handler is stored for destroyed(). Afterwards it is queued as a
// main-thread task instead, or dropped when the app is gone.
void TestWindow::on_destroyed(std::function<void()> handler) {
  std::unique_lock lock(mu_);
  if (!closed_) {
    destroy_handlers_.push_back(std::move(handler));
    return;
  }
  lock.unlock();
  if (auto app = app_.lock())
    app->run_on_main(std::move(handler));
}

WindowConfig TestWindow::config() const {
  return config_;
}

int TestWindow::focus_count() const {
  std::lock_guard lock(mu_);
  return focus_count_;
}

int TestWindow::unminimize_count() const {
  std::lock_guard lock(mu_);
  return unminimize_count_;
}

bool TestWindow::hidden() const {
  std::lock_guard lock(mu_);
  return hidden_;
}

bool TestWindow::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::vector<TestWindow::Script> TestWindow::scripts() const {
  std::lock_guard lock(mu_);
  return scripts_;
}

void TestWindow::set_monitor(std::optional<Monitor> monitor) {
  std::lock_guard lock(mu_);
  monitor_ = std::move(monitor);
}

// Setting closed_ and taking the handlers in one locked step leaves no gap: a concurrent
// on_destroyed() either gets into the swapped list or sees the window closed. The handlers run
// unlocked, so they may query this window.
void TestWindow::destroyed() {
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    handlers.swap(destroy_handlers_);
  }
  for (auto& handler : handlers)
    handler();
}

// --- TestCall ---------------------------------------------------------------------------------

class TestCall::Sink : public ChannelSink {
 public:
  // Sharing ownership keeps the record alive for as long as a channel can still write to it.
  Sink(std::shared_ptr<TestCall> call, uint64_t id) : call_(std::move(call)), id_(id) {}
  // The index is not used: messages are appended as they arrive. Text that is not JSON makes parse
  // throw.
  void message(uint64_t, std::string json_text) override {
    std::lock_guard lock(call_->mu_);
    call_->channels_[id_].messages.push_back(nlohmann::json::parse(json_text));
  }
  void end(uint64_t next_index) override {
    {
      std::lock_guard lock(call_->mu_);
      call_->channels_[id_].end = next_index;
    }
    // wait_channel() waits for the end mark alone, which is why message() notifies nobody.
    call_->cv_.notify_all();
  }

 private:
  std::shared_ptr<TestCall> call_;
  uint64_t id_;
};

void TestCall::answered(bool ok, CommandAnswer value) {
  // Has to be made before `value` is moved from below.
  std::string text = answer_json_text(value);
  // Written text reaches the test as the page reads it.
  nlohmann::json read = std::holds_alternative<JsonText>(value)
                            ? nlohmann::json::parse(text)
                            : nlohmann::json(std::get<AnswerJson>(std::move(value)));
  {
    std::lock_guard lock(mu_);
    answer_ = Answer{ok, std::move(read), std::move(text)};
  }
  cv_.notify_all();
}

std::optional<TestCall::Answer> TestCall::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The predicate covers an answer that came before the wait as well as spurious wakeups. After a
  // timeout answer_ is still empty, so the caller gets nullopt.
  cv_.wait_for(lock, timeout, [&] { return answer_.has_value(); });
  return answer_;
}

std::optional<TestCall::Answer> TestCall::answer() const {
  std::lock_guard lock(mu_);
  return answer_;
}

TestCall::ChannelLog TestCall::wait_channel(uint64_t id, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] {
    auto it = channels_.find(id);
    return it != channels_.end() && it->second.end.has_value();
  });
  // Searched again because a timeout may leave no entry at all, which gives an empty log. A
  // channel that is still open gives its messages so far, without an end.
  auto it = channels_.find(id);
  return it == channels_.end() ? ChannelLog{} : it->second;
}

// --- TestApp ----------------------------------------------------------------------------------

std::shared_ptr<TestApp> TestApp::create(std::vector<WindowConfig> configured) {
  // The private constructor rules out std::make_shared. The app must be held by a shared_ptr
  // because send() and call() use shared_from_this().
  return std::shared_ptr<TestApp>(new TestApp(std::move(configured)));
}

// The queue gets no wake function, so nothing runs until run_pending() is called.
TestApp::TestApp(std::vector<WindowConfig> configured)
    : configured_(std::move(configured)), queue_(nullptr) {}

void TestApp::emit(std::string_view event, AnswerJson payload) {
  send(std::nullopt, event, std::move(payload));
}

void TestApp::emit_to(std::string_view window, std::string_view event, AnswerJson payload) {
  send(std::string(window), event, std::move(payload));
}

void TestApp::send(std::optional<std::string> window, std::string_view event, AnswerJson ordered) {
  // nlohmann::json sorts members by key, so the recorded text is made from `ordered` instead,
  // which keeps their order.
  nlohmann::json payload(ordered);
  std::lock_guard lock(mu_);
  events_.push_back({std::move(window), std::string(event), payload, ordered_json_text(ordered)});
  // Backend listeners hear the event on the main thread, as in the application.
  auto ids = listeners_.listening(event);
  // The ids are picked now, so a listener added later is not among them. The window plays no part
  // in the choice: emit_to() reaches backend listeners too.
  if (ids.empty())
    return;
  // Posting while mu_ is held keeps deliveries in the same order as events_, and `self` keeps the
  // app alive until the task has run.
  queue_.post([self = shared_from_this(), ids = std::move(ids), event = std::string(event),
               payload = std::move(payload)] { self->listeners_.deliver(ids, event, payload); });
}

ListenerId TestApp::listen(std::string event, EventHandler handler) {
  return listeners_.add(std::move(event), std::move(handler));
}

void TestApp::unlisten(ListenerId id) {
  listeners_.remove(id);
}

std::shared_ptr<Window> TestApp::get_window(std::string_view label) {
  return test_window(label);
}

Result<std::shared_ptr<Window>> TestApp::create_window(WindowConfig config) {
  if (auto checked = check_window_config(config); !checked)
    return fail(checked.error());
  std::lock_guard lock(mu_);
  if (create_window_error_)
    return fail(*create_window_error_);
  // A label becomes free only when the close task has run, so reopening a window after close()
  // needs run_pending() in between.
  if (windows_.contains(config.label))
    return fail(window_exists_error(config.label));
  // The window refers to the app weakly, since the app owns it through windows_ and a strong
  // reference would form a cycle.
  auto window = std::make_shared<TestWindow>(weak_from_this(), config);
  windows_.emplace(config.label, window);
  return window;
}

std::optional<WindowConfig> TestApp::window_config(std::string_view label) const {
  // Searches the configured windows, not the open ones.
  for (const auto& config : configured_) {
    if (config.label == label)
      return config;
  }
  return std::nullopt;
}

void TestApp::run_on_main(std::function<void()> task) {
  queue_.post(std::move(task));
}

StateRegistry& TestApp::states() {
  return states_;
}

Result<void> TestApp::open_url(std::string url) {
  std::lock_guard lock(mu_);
  // Recorded before the error check, so that a refused address is listed as well.
  opened_urls_.push_back(std::move(url));
  if (open_url_error_)
    return fail(*open_url_error_);
  return {};
}

void TestApp::any_window_focused(std::function<void(bool)> answer) {
  // Copied out so that `answer` runs without the lock and may call the app.
  bool focused = false;
  {
    std::lock_guard lock(mu_);
    focused = focused_;
  }
  answer(focused);
}

void TestApp::notify(Notification notification) {
  std::lock_guard lock(mu_);
  notifications_.push_back(std::move(notification));
}

Result<std::optional<Monitor>> TestApp::monitor_at(int x, int y) {
  std::lock_guard lock(mu_);
  for (const Monitor& monitor : monitors_) {
    // The right and bottom edges are exclusive: a monitor at x 0 with width 1920 contains 1919 but
    // not 1920. Where monitors overlap, the first in the list wins.
    if (x >= monitor.x && x - monitor.x < monitor.width && y >= monitor.y &&
        y - monitor.y < monitor.height)
      return monitor;
  }
  // A point outside all monitors gets the primary one; an index beyond the list counts as no
  // primary.
  if (primary_monitor_ && *primary_monitor_ < monitors_.size())
    return monitors_[*primary_monitor_];
  // The explicit type makes this a success that holds no monitor, not an error.
  return std::optional<Monitor>();
}

void TestApp::set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary) {
  std::lock_guard lock(mu_);
  monitors_ = std::move(monitors);
  primary_monitor_ = primary;
}

void TestApp::set_focused(bool focused) {
  std::lock_guard lock(mu_);
  focused_ = focused;
}

std::vector<Notification> TestApp::notifications() const {
  std::lock_guard lock(mu_);
  return notifications_;
}

bool TestApp::click_notification(size_t index) {
  std::function<void()> on_click;
  {
    std::lock_guard lock(mu_);
    if (index >= notifications_.size())
      return false;
    // Copied rather than moved, so the same notification can be clicked again.
    on_click = notifications_[index].on_click;
  }
  // A notification without an action still answers true, with nothing queued.
  if (on_click)
    run_on_main(std::move(on_click));
  return true;
}

std::vector<std::string> TestApp::opened_urls() const {
  std::lock_guard lock(mu_);
  return opened_urls_;
}

void TestApp::fail_create_window(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  create_window_error_ = std::move(error);
}

void TestApp::fail_open_url(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  open_url_error_ = std::move(error);
}

AppHold TestApp::hold() {
  std::lock_guard lock(mu_);
  ++holds_;
  // The release callback holds the app weakly: an outstanding hold does not keep the app alive,
  // and releasing it after the app is gone does nothing.
  return AppHold([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mu_);
      --self->holds_;
    }
  });
}

void TestApp::exit(int code) {
  std::lock_guard lock(mu_);
  // The first exit code stays; later calls do not change it.
  if (!exit_code_)
    exit_code_ = code;
}

void TestApp::restart() {
  std::lock_guard lock(mu_);
  restart_ = true;
}

std::vector<TestApp::SentEvent> TestApp::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

size_t TestApp::run_pending() {
  size_t ran = 0;
  // Each pass runs one batch, so the loop also picks up tasks posted by tasks. With four queued,
  // one of which posts a fifth, the passes give 4, 1 and 0, and the answer is 5.
  while (size_t n = queue_.run_pending())
    ran += n;
  return ran;
}

std::shared_ptr<TestWindow> TestApp::test_window(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

int TestApp::holds() const {
  std::lock_guard lock(mu_);
  return holds_;
}

std::optional<int> TestApp::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

bool TestApp::restart_requested() const {
  std::lock_guard lock(mu_);
  return restart_;
}

// Builds the call without running it. The responder and the channel sinks share the record, so it
// can still fill in after this returns.
TestApp::Call TestApp::call(std::string command, nlohmann::json args, std::string window) {
  auto record = std::make_shared<TestCall>();
  Responder responder(
      command, [record](bool ok, CommandAnswer value) { record->answered(ok, std::move(value)); });
  // One open channel per number, as in a page.
  auto open = std::make_shared<std::pair<std::mutex, std::set<uint64_t>>>();
  ChannelOpener opener = [record, open](std::string_view reference) -> Result<Channel> {
    auto id = parse_channel_reference(reference);
    if (!id)
      return fail(id.error());
    std::lock_guard lock(open->first);
    // Numbers are not taken out of the set again, so within one call a channel can be opened once,
    // even after it has ended.
    if (!open->second.insert(*id).second)
      return fail(channel_in_use_error(*id));
    return Channel(*id, std::make_shared<TestCall::Sink>(record, *id));
  };
  Invoke invoke{std::move(command),
                std::move(args),
                std::move(window),
                shared_from_this(),
                std::move(responder),
                std::move(opener),
                nullptr};
  return Call{std::move(invoke), std::move(record)};
}

TestApp::Call TestApp::call_text(std::string command,
                                 std::string_view args_text,
                                 std::string window) {
  auto document = qz::json::parse_document(args_text);
  if (!document)
    throw std::invalid_argument("unreadable arguments: " + document.error());
  if (!document->value().is_object())
    throw std::invalid_argument("the arguments are no object: " + std::string(args_text));
  // Read before take() below moves the document's value out.
  auto repeated_keys = std::make_shared<const qz::json::Duplicates>(document->duplicates());
  // Moved, never copied: the list knows the objects by their member tables.
  Call out = call(std::move(command), std::move(*document).take(), std::move(window));
  out.invoke.repeated_keys = std::move(repeated_keys);
  return out;
}

// The window leaves the map before its handlers run, so they find the label free and may open a
// new window under it. The local pointer keeps the window alive through destroyed(), and mu_ is
// released first because handlers may call the app. A label that is already gone is ignored, as
// after two close() calls before one run.
void TestApp::window_closed(const std::string& label) {
  std::shared_ptr<TestWindow> window;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end())
      return;
    window = it->second;
    windows_.erase(it);
  }
  window->destroyed();
}

}  // namespace qz::framework

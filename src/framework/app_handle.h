// What the backend asks of the desktop application: events to the pages, windows, the main
// thread, the state registry, opening addresses in the user's browser, staying alive, exit.
// Subsystems see only this interface; the WebKitGTK implementation (framework/gtk/) and the
// in-process test implementation (framework/test_app.h) live beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "framework/answer_json.h"
#include "framework/state_registry.h"
#include "framework/window.h"

namespace qz::framework {

// Keeps the application running: closing the last window ends the process only while no hold
// is left. Move-only; dropping it (on any thread) releases the hold.
class AppHold {
 public:
  AppHold() = default;
  explicit AppHold(std::function<void()> release) : release_(std::move(release)) {}
  AppHold(AppHold&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  AppHold& operator=(AppHold&& other) noexcept {
    if (this != &other) {
      release();
      release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
  }
  AppHold(const AppHold&) = delete;
  AppHold& operator=(const AppHold&) = delete;
  ~AppHold() { release(); }
  void release() {
    if (auto release = std::exchange(release_, nullptr))
      release();
  }

 private:
  std::function<void()> release_;
};

// A desktop notification: a title and a body, both plain text, and what a click on it does.
struct Notification {
  std::string title;
  std::string body;
  // Runs on the main thread when the player clicks the notification; may be empty.
  std::function<void()> on_click;
};

// A backend listener gets the event's name and payload on the main thread.
using EventHandler = std::function<void(std::string_view event, const nlohmann::json& payload)>;
using ListenerId = uint64_t;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to every listener: each page that listens and every backend listener. Pages
  // get the payload's members in its order. Only queues: never waits for the main thread, so it
  // may be called while holding a lock. Events from one thread arrive in the order they were sent.
  virtual void emit(std::string_view event, AnswerJson payload) = 0;
  // Sends an event to the page listeners of one window, and to the backend listeners.
  virtual void emit_to(std::string_view window, std::string_view event, AnswerJson payload) = 0;
  // Backend listeners, called on the main thread for events sent after they were added.
  virtual ListenerId listen(std::string event, EventHandler handler) = 0;
  virtual void unlisten(ListenerId id) = 0;

  // The window with this label, if it exists.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Creates a window; fails at once when the label is taken or the settings are unusable. The
  // window itself is made on the main thread, after every task posted before.
  virtual Result<std::shared_ptr<Window>> create_window(WindowConfig config) = 0;
  // The configured window with this label (the entry a window is re-created from).
  virtual std::optional<WindowConfig> window_config(std::string_view label) const = 0;

  // The monitor that holds the point (x, y) of the desktop, in physical pixels, else the primary
  // monitor; none when the desktop tells of neither. Waits for the main thread (call it from a
  // task); fails with "the application has ended" once the loop has ended.
  virtual Result<std::optional<Monitor>> monitor_at(int x, int y) = 0;

  // Runs `task` on the main thread, after every task posted before it.
  virtual void run_on_main(std::function<void()> task) = 0;

  virtual StateRegistry& states() = 0;

  // Hands `url` to the desktop's default handler for its scheme (the browser, for https) and
  // waits until the desktop has started it or refused: the desktop's failure text. The request
  // itself runs on the main thread; call this from a task (on the main thread it still works, but
  // blocks the loop for the launch).
  virtual Result<void> open_url(std::string url) = 0;

  // Asks, on the main thread, whether any window of the application has the input focus, and
  // hands the answer to `answer` there. A failed question answers false; when the loop has ended
  // the question is dropped with `answer` unrun.
  virtual void any_window_focused(std::function<void(bool)> answer) = 0;
  // Shows a desktop notification under the application's identity. Never waits for the main
  // thread; a notification that cannot be shown (no notification service) is dropped silently.
  virtual void notify(Notification notification) = 0;

  // Keeps the application alive while the returned hold lives.
  virtual AppHold hold() = 0;

  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
  // Ends the event loop and starts the launcher again in this process, with the same
  // arguments.
  virtual void restart() = 0;
};

}  // namespace qz::framework

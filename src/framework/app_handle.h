// What the backend asks of the desktop application: events to the pages, windows, the main
// thread, the state registry, exit. Subsystems see only this interface; the WebKitGTK
// implementation and the in-process test implementation live beside it.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/state_registry.h"

namespace qz::framework {

// One window of the application. Operations are posted to the main thread; the ones that
// answer wait for it only when called from another thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> close() = 0;
  virtual Result<void> hide() = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to every listener (pages and backend). Only queues: never waits for the
  // main thread, so it may be called while holding a lock.
  virtual void emit(std::string_view event, nlohmann::json payload) = 0;
  // Sends an event to the listeners of one window.
  virtual void emit_to(std::string_view window, std::string_view event,
                       nlohmann::json payload) = 0;

  // The window with this label, if it exists.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;

  // Runs `task` on the main thread, after every task posted before it.
  virtual void run_on_main(std::function<void()> task) = 0;

  virtual StateRegistry& states() = 0;

  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace qz::framework

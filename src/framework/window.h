// A window of the application as the backend sees it, and the settings a window is made from.
// Operations are carried out on the main thread; the ones that only act are queued and return at
// once, the ones that answer wait for the main thread when called from another thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/result.h"

namespace qz::framework {

// What a window is made from: in the configuration, or by a subsystem at run time.
struct WindowConfig {
  std::string label;  // letters, digits, '-', '/', ':' and '_'
  // A path of the application's pages ("index.html" opens the root path, "/hotkeys"), or an
  // http(s) address: such a remote window gets no bridge to the backend.
  std::string url;
  std::string title;
  double width = 800;  // inner size, logical pixels
  double height = 600;
  std::optional<double> min_width;  // minimum inner size, logical pixels
  std::optional<double> min_height;
  bool resizable = true;  // false: the user cannot resize it, the pages still can
  bool maximizable = true;
  bool always_on_top = false;  // kept above the other windows (the window manager's "above")
  bool visible = true;
  bool focus = true;
};

// A monitor in physical pixels.
struct Monitor {
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale_factor = 1;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Queued requests; they fail only when the window is already gone.
  virtual Result<void> set_focus() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> close() = 0;  // the same request as the close button
  virtual Result<void> hide() = 0;
  // Runs `function_body` in the page's own script world with `argument` bound to the name
  // `arg`; the data travels as a JSON argument, never as script text.
  virtual Result<void> run_script(std::string function_body, nlohmann::json argument) = 0;
  // The monitor that holds most of the window, or none; waits for the main thread.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  // Called once on the main thread when the window has been destroyed (at once, queued, when
  // it is gone already).
  virtual void on_destroyed(std::function<void()> handler) = 0;
};

}  // namespace qz::framework

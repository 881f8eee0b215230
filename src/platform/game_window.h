// Finding the game's top-level window by the process that owns it, on the X11 display of
// $DISPLAY: the clients of the window manager's `_NET_CLIENT_LIST` when it keeps one, else the
// root window's children (bottom of the stack first), each owned by the process its
// `_NET_WM_PID` names. Toolkits set that property, and so does Wine's X11 driver for a Windows
// program, with the program's Unix process id.
//
// Threads: a finder holds its own display connection; use it on one thread only (the game-window
// watcher opens its finder on its own thread).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qz::platform {

// An X11 window id.
using WindowId = uint64_t;

class WindowFinder {
 public:
  virtual ~WindowFinder() = default;
  // The first top-level window owned by `pid`, in the order above; none when the display has
  // none (or there is no display). Its questions to the server go out together: one round trip
  // for the candidates, one for all their owners.
  virtual std::optional<WindowId> find_window(uint32_t pid) = 0;
  // Whether the display still knows `window` as a window.
  virtual bool is_window(WindowId window) = 0;
};

// A finder on its own connection to `display` (empty: $DISPLAY). Without a display (none set,
// or it cannot be reached, or it goes away later) the finder finds nothing and knows no window.
std::unique_ptr<WindowFinder> open_window_finder(const std::string& display = {});

}  // namespace qz::platform

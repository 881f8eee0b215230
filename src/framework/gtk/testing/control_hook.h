// The test-only control hook of the WebKitGTK application (built only with the tests): run
// script in a window's page and read its result, wait for a page, find a window's X window,
// shoot a window's first frame, add a bare echo handler for benchmarks, right-click a web view,
// and watch what a web view decides about navigations. Call these from a thread
// other than the main thread while the application runs; each waits for the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/gtk/webview_app.h"

namespace qz::framework::gtk::testing {

using namespace std::chrono_literals;

enum class World { kPage, kBridge };

// Runs `body`, the body of an async function, in the top frame of window `label` and answers
// the JSON of what it returns (undefined reads as null); a throw answers its message. The default
// bounds here only end a wait for something that never comes, on a machine however busy.
Result<nlohmann::json> eval(WebviewApp& app,
                            std::string_view label,
                            std::string body,
                            World world = World::kPage,
                            std::chrono::milliseconds timeout = 120s);

// Polls `body` until it returns true.
Result<void> wait_until(WebviewApp& app,
                        std::string_view label,
                        std::string body,
                        std::chrono::milliseconds timeout = 120s);

// Runs `task` on the main thread and waits for it.
void on_main(WebviewApp& app, std::function<void()> task);

// The X window id of the window's top-level window.
Result<unsigned long> x_window(WebviewApp& app, std::string_view label);

// Adds the page-world message handler "qzecho" to the window, answering every message with
// itself; `on_message` runs on the main thread as each message arrives.
Result<void> add_echo_handler(WebviewApp& app,
                              std::string_view label,
                              std::function<void()> on_message);

// The colours of a window's first frame: how many of its pixels are near white, and how many
// there are.
struct FirstFrame {
  size_t white = 0;
  size_t pixels = 0;
};

// Makes a window from `config` and shoots its contents `after` its window is first mapped.
Result<FirstFrame> first_frame(WebviewApp& app,
                               WindowConfig config,
                               std::chrono::milliseconds after = 50ms);

// Right-clicks the middle of the window's web view and waits until the web view has asked for
// its context menu; answers whether a menu is showing then.
Result<bool> right_click_shows_menu(WebviewApp& app,
                                    std::string_view label,
                                    std::chrono::milliseconds timeout = 120s);

// What the web view of one window reported about navigations, in the order it did, from the
// moment the watch was made: each navigation it asked about (of any of its frames), with the
// application's answer, and each failed load. Each is recorded on the main thread as the web view
// reports it, once the answer is given.
struct NavigationReport {
  enum class Kind { kAllowed, kRefused, kLoadFailed };
  Kind kind;
  std::string url;
  bool operator==(const NavigationReport&) const = default;
};

class NavigationWatch {
 public:
  // Watches the web view of window `label`; fails when there is no such window.
  static Result<std::shared_ptr<NavigationWatch>> start(WebviewApp& app, std::string_view label);
  ~NavigationWatch();

  // Every report so far.
  std::vector<NavigationReport> reports();
  // Waits until there are more than `count` reports and answers the one after the first
  // `count`; fails when none comes within `timeout`, which only ends a wait for a report that
  // never comes.
  Result<NavigationReport> next_after(size_t count, std::chrono::milliseconds timeout = 120s);

  struct State;

 private:
  NavigationWatch(WebviewApp& app, std::shared_ptr<State> state);
  WebviewApp& app_;
  std::shared_ptr<State> state_;
};

}  // namespace qz::framework::gtk::testing

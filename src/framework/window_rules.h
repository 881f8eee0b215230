// The rules every window follows, whichever implementation makes it: which settings are usable
// and which address a window's url opens. One wording for both implementations.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/window.h"

namespace qz::framework {

// The origin of the application's own pages.
inline constexpr std::string_view kAppOrigin = "qzapp://localhost";

// The address a window opens, and whether it is a remote page (no bridge).
struct WindowAddress {
  std::string url;
  bool remote = false;
};

// "index.html" and "" open the root path of the application's origin; another path opens that
// path there; http(s) addresses are remote. Anything else is refused.
Result<WindowAddress> window_address(std::string_view url);

// Checks the label, the address and the sizes of a window about to be made.
Result<WindowAddress> check_window_config(const WindowConfig& config);

std::string window_exists_error(std::string_view label);
std::string window_closed_error(std::string_view label);

// True for an address of one of the application's own pages.
bool is_own_page(std::string_view url);

// What started a navigation in a window of the application's own pages.
enum class NavigationCause {
  kLauncher,     // the window loading its configured page
  kReload,       // a reload of the page shown
  kBackForward,  // a step through the window's history
  kOther,        // a link, a form, or a script setting an address
};

// A navigation a window's web view asks about before any request is made.
struct Navigation {
  std::string_view url;          // where to
  std::string_view current_url;  // what the window shows now
  NavigationCause cause;
};

// Whether a window of the application's own pages lets a navigation go on. The web view asks
// alike for its top frame and for frames inside the page, and names neither the frame nor the
// frame that started the navigation, so the rule holds for any frame:
// - the application's origin only by the window's own load, a reload, a step through history,
//   or a change of the fragment alone: the pages change routes through the history API, and
//   any other navigation to them may come from a frame of another origin;
// - http(s): frames of remote sites inside the pages load and navigate themselves (the top
//   frame is kept from such addresses by top_frame_content_rules, before any request);
// - nothing else: about:blank, about:srcdoc, data:, javascript:, file:, other schemes and hosts.
//   Documents of about: and data: addresses are made without a request, so no content rule
//   sees them: refused here, a frame of another origin cannot put one in the top frame. The
//   price is that no frame inside the pages shows one either (a frame's srcdoc stays empty).
bool may_navigate(const Navigation& navigation);

// Content rules (WebKit's content-blocker JSON) that block every document load of the top
// frame whose address is not on the application's origin. They act in the web process before
// the request is sent, where the top frame is known.
std::string top_frame_content_rules();

}  // namespace qz::framework

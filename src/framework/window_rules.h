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

}  // namespace qz::framework

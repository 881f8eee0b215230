#include "framework/window_rules.h"

#include <fmt/format.h>

#include <cmath>

#include "framework/names.h"

namespace qz::framework {

Result<WindowAddress> window_address(std::string_view url) {
  if (url.starts_with("http://") || url.starts_with("https://")) {
    return WindowAddress{std::string(url), true};
  }
  if (is_own_page(url))
    return WindowAddress{std::string(url), false};
  std::string_view path = url;
  if (path.starts_with('/'))
    path.remove_prefix(1);
  if (path.find(':') != std::string_view::npos || path.starts_with('/')) {
    return fail(fmt::format(
        "window address {} is neither a page of the application nor an http(s) address", url));
  }
  if (path == "index.html")
    path = "";
  return WindowAddress{fmt::format("{}/{}", kAppOrigin, path), false};
}

Result<WindowAddress> check_window_config(const WindowConfig& config) {
  if (!is_valid_name(config.label)) {
    return fail(fmt::format(
        "invalid window label \"{}\": use letters, digits, '-', '/', ':' and '_'", config.label));
  }
  auto usable = [](double v) { return std::isfinite(v) && v >= 1 && v <= 100000; };
  bool sizes_ok = usable(config.width) && usable(config.height) &&
                  (!config.min_width || usable(*config.min_width)) &&
                  (!config.min_height || usable(*config.min_height));
  if (!sizes_ok)
    return fail(fmt::format("invalid size for window \"{}\"", config.label));
  return window_address(config.url);
}

std::string window_exists_error(std::string_view label) {
  return fmt::format("a window with the label \"{}\" already exists", label);
}

std::string window_closed_error(std::string_view label) {
  return fmt::format("window \"{}\" not found", label);
}

bool is_own_page(std::string_view url) {
  return url.starts_with(kAppOrigin) &&
         (url.size() == kAppOrigin.size() || url[kAppOrigin.size()] == '/');
}

namespace {

std::string_view without_fragment(std::string_view url) {
  return url.substr(0, url.find('#'));
}

bool is_http(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

bool may_navigate(const Navigation& navigation) {
  std::string_view url = navigation.url;
  if (is_own_page(url)) {
    if (navigation.cause != NavigationCause::kOther)
      return true;
    return url.find('#') != std::string_view::npos &&
           without_fragment(url) == without_fragment(navigation.current_url);
  }
  return is_http(url);
}

std::string top_frame_content_rules() {
  // The origin holds only letters, ':' and '/', none of them special in the rules' patterns.
  return fmt::format(
      R"([{{"trigger": {{"url-filter": ".*", "resource-type": ["document"],)"
      R"( "load-context": ["top-frame"]}}, "action": {{"type": "block"}}}},)"
      R"( {{"trigger": {{"url-filter": "^{}/", "url-filter-is-case-sensitive": true,)"
      R"( "resource-type": ["document"], "load-context": ["top-frame"]}},)"
      R"( "action": {{"type": "ignore-previous-rules"}}}}])",
      kAppOrigin);
}

}  // namespace qz::framework

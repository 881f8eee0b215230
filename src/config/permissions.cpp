/*
 * Decides whether a page's call may be dispatched and whether an address may be opened, both from
 * one table fixed at compile time. A call passes through a chain of tests: the page's origin, then
 * the kind of command, then the command's key, then the window's label. The first test that
 * settles the matter ends the chain. Window labels and opener addresses go through the same glob
 * matching, while command keys are compared exactly by binary search.
 */
#include "config/permissions.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/glob.h"
#include "config/app_config.h"

namespace qz::config {
namespace {

// The framework commands that the capability's permissions bring in, sorted by key.
constexpr std::array<AllowedCommand, 103> kAllowed{{
    {"plugin:app|bundle_type", "core:default"},
    {"plugin:app|framework_version", "core:default"},
    {"plugin:app|identifier", "core:default"},
    {"plugin:app|name", "core:default"},
    {"plugin:app|register_listener", "core:default"},
    {"plugin:app|remove_listener", "core:default"},
    {"plugin:app|supports_multiple_windows", "core:default"},
    {"plugin:app|version", "core:default"},
    {"plugin:event|emit", "core:default"},
    {"plugin:event|emit_to", "core:default"},
    {"plugin:event|listen", "core:default"},
    {"plugin:event|unlisten", "core:default"},
    {"plugin:image|from_bytes", "core:default"},
    {"plugin:image|from_path", "core:default"},
    {"plugin:image|new", "core:default"},
    {"plugin:image|rgba", "core:default"},
    {"plugin:image|size", "core:default"},
    {"plugin:menu|append", "core:default"},
    {"plugin:menu|create_default", "core:default"},
    {"plugin:menu|get", "core:default"},
    {"plugin:menu|insert", "core:default"},
    {"plugin:menu|is_checked", "core:default"},
    {"plugin:menu|is_enabled", "core:default"},
    {"plugin:menu|items", "core:default"},
    {"plugin:menu|new", "core:default"},
    {"plugin:menu|popup", "core:default"},
    {"plugin:menu|prepend", "core:default"},
    {"plugin:menu|remove", "core:default"},
    {"plugin:menu|remove_at", "core:default"},
    {"plugin:menu|set_accelerator", "core:default"},
    {"plugin:menu|set_as_app_menu", "core:default"},
    {"plugin:menu|set_as_help_menu_for_nsapp", "core:default"},
    {"plugin:menu|set_as_window_menu", "core:default"},
    {"plugin:menu|set_as_windows_menu_for_nsapp", "core:default"},
    {"plugin:menu|set_checked", "core:default"},
    {"plugin:menu|set_enabled", "core:default"},
    {"plugin:menu|set_icon", "core:default"},
    {"plugin:menu|set_text", "core:default"},
    {"plugin:menu|text", "core:default"},
    {"plugin:opener|open_url", "opener:default"},
    {"plugin:opener|reveal_item_in_dir", "opener:default"},
    {"plugin:path|basename", "core:default"},
    {"plugin:path|dirname", "core:default"},
    {"plugin:path|extname", "core:default"},
    {"plugin:path|is_absolute", "core:default"},
    {"plugin:path|join", "core:default"},
    {"plugin:path|normalize", "core:default"},
    {"plugin:path|resolve", "core:default"},
    {"plugin:path|resolve_directory", "core:default"},
    {"plugin:resources|close", "core:default"},
    {"plugin:shell|execute", "shell:allow-execute"},
    {"plugin:tray|get_by_id", "core:default"},
    {"plugin:tray|new", "core:default"},
    {"plugin:tray|remove_by_id", "core:default"},
    {"plugin:tray|set_icon", "core:default"},
    {"plugin:tray|set_icon_as_template", "core:default"},
    {"plugin:tray|set_icon_with_as_template", "core:default"},
    {"plugin:tray|set_menu", "core:default"},
    {"plugin:tray|set_show_menu_on_left_click", "core:default"},
    {"plugin:tray|set_temp_dir_path", "core:default"},
    {"plugin:tray|set_title", "core:default"},
    {"plugin:tray|set_tooltip", "core:default"},
    {"plugin:tray|set_visible", "core:default"},
    {"plugin:updater|check", "updater:default"},
    {"plugin:updater|download", "updater:default"},
    {"plugin:updater|download_and_install", "updater:default"},
    {"plugin:updater|install", "updater:default"},
    {"plugin:webview|get_all_webviews", "core:default"},
    {"plugin:webview|internal_toggle_devtools", "core:default"},
    {"plugin:webview|reparent", "core:webview:allow-reparent"},
    {"plugin:webview|webview_position", "core:default"},
    {"plugin:webview|webview_size", "core:default"},
    {"plugin:window|activity_name", "core:default"},
    {"plugin:window|available_monitors", "core:default"},
    {"plugin:window|close", "core:window:allow-close"},
    {"plugin:window|current_monitor", "core:default"},
    {"plugin:window|cursor_position", "core:default"},
    {"plugin:window|get_all_windows", "core:default"},
    {"plugin:window|inner_position", "core:default"},
    {"plugin:window|inner_size", "core:default"},
    {"plugin:window|internal_toggle_maximize", "core:default"},
    {"plugin:window|is_always_on_top", "core:default"},
    {"plugin:window|is_closable", "core:default"},
    {"plugin:window|is_decorated", "core:default"},
    {"plugin:window|is_enabled", "core:default"},
    {"plugin:window|is_focused", "core:default"},
    {"plugin:window|is_fullscreen", "core:default"},
    {"plugin:window|is_maximizable", "core:default"},
    {"plugin:window|is_maximized", "core:default"},
    {"plugin:window|is_minimizable", "core:default"},
    {"plugin:window|is_minimized", "core:default"},
    {"plugin:window|is_resizable", "core:default"},
    {"plugin:window|is_visible", "core:default"},
    {"plugin:window|monitor_from_point", "core:default"},
    {"plugin:window|outer_position", "core:default"},
    {"plugin:window|outer_size", "core:default"},
    {"plugin:window|primary_monitor", "core:default"},
    {"plugin:window|scale_factor", "core:default"},
    {"plugin:window|scene_identifier", "core:default"},
    {"plugin:window|set_position", "core:window:allow-set-position"},
    {"plugin:window|set_size", "core:window:allow-set-size"},
    {"plugin:window|theme", "core:default"},
    {"plugin:window|title", "core:default"},
}};
// The binary search in check_command_access relies on this order, so a key added in the wrong
// place stops the build. It also catches an array size left too large: the unfilled elements at
// the end would have empty keys, which sort before "plugin:". Equal neighbours would pass, so the
// check does not catch a repeated key.
static_assert(std::ranges::is_sorted(kAllowed, {}, &AllowedCommand::key));

constexpr std::array<std::string_view, 4> kOpenerUrlAllow{"mailto:*", "tel:*", "http://*",
                                                          "https://*"};

// The members are views, so the table copies no entries. The initializers follow the order of the
// struct's fields; the last two have the same type, and swapping them would still compile while
// exchanging window labels and address patterns.
constexpr PermissionTable kTable{kAllowed, kCapability.windows, kOpenerUrlAllow};

// One matching pattern is enough, and their order does not affect the result. An empty pattern
// list matches nothing, so it refuses everything rather than admitting it.
bool any_match(std::span<const std::string_view> patterns, std::string_view text) {
  return std::ranges::any_of(patterns, [&](std::string_view p) { return glob_match(p, text); });
}

}  // namespace

// Returns the same constant object on each call, so callers may keep the reference for the life of
// the program.
const PermissionTable& permission_table() {
  return kTable;
}

Result<void> check_command_access(std::string_view command,
                                  std::string_view window_label,
                                  PageOrigin origin) {
  // Every refusal has the same text, naming the command but not the test that failed. A caller
  // cannot tell an unknown command from a wrong window or a remote page.
  auto refuse = [&] { return fail(fmt::format("Command {} not allowed by ACL", command)); };
  // This has to come first: the next test admits application commands and the channel fetch
  // without looking at the origin, so a remote page would otherwise get those through.
  if (origin != PageOrigin::kOwn)
    return refuse();
  // The channel fetch needs its own exemption because it begins with "plugin:" but has no entry in
  // the table. Application commands pass by the missing prefix alone; whether such a command
  // exists is not checked here.
  if (!command.starts_with("plugin:") || command == kChannelFetchCommand)
    return {};
  // For "plugin:window|hide" the search stops at "plugin:window|inner_position", the first key not
  // less than it, and the comparison below refuses the call. A name that sorts after the last key
  // gives end(), which must be tested before the iterator is read.
  auto it = std::ranges::lower_bound(kTable.allowed, command, {}, &AllowedCommand::key);
  if (it == kTable.allowed.end() || it->key != command)
    return refuse();
  // The label is tested only for framework commands that are in the table. One list of windows
  // serves all of them, so a command cannot be limited to a single window here.
  if (!any_match(kTable.window_labels, window_label))
    return refuse();
  return {};
}

// Looks only at the text of the address; it is neither parsed nor normalized first, so a leading
// space is enough to have it refused.
bool opener_scope_allows(std::string_view url) {
  return any_match(kTable.opener_url_allow, url);
}

}  // namespace qz::config

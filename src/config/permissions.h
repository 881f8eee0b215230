// Which commands a page may call: the permission table resolved from the configuration's one
// capability, the check the webview host runs before it dispatches any call, and the opener's
// address scope. Constant data; any thread may read it.
#pragma once

#include <span>
#include <string_view>

#include "base/result.h"

namespace qz::config {

// A framework command that a grant allows: its key ("plugin:" + plugin + "|" + command; core
// plugins without "core:") and the capability permission that brings it in.
struct AllowedCommand {
  std::string_view key;
  std::string_view permission;
};

// The permission table. Every allowed command has the same one grant: for the application's
// own pages, in a webview inside a window whose label matches one of `window_labels` (glob
// patterns, "*" for any run of characters), with no scope values. Nothing is denied.
struct PermissionTable {
  std::span<const AllowedCommand> allowed;  // sorted by key, 103 commands
  std::span<const std::string_view> window_labels;
  std::span<const std::string_view> opener_url_allow;  // the opener's global scope
};

const PermissionTable& permission_table();

// The command by which a page pulls the messages of a progress channel; never refused to the
// application's own pages.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__CHANNEL__|fetch";

// Where a calling page comes from: one of the application's own pages (served by the private
// scheme in the top frame of an application window), or anything else.
enum class PageOrigin { kOwn, kRemote };

// Admits or refuses one call before it is dispatched. `command` is the invoked name,
// `window_label` the label of the window holding the calling webview. Remote pages are refused
// everything. From own pages the application's commands (no "plugin:" prefix) and the channel
// fetch pass in any window; a framework command passes when the table allows it in that
// window. A refusal is "Command <name> not allowed by ACL".
Result<void> check_command_access(std::string_view command,
                                  std::string_view window_label,
                                  PageOrigin origin);

// Whether the opener may open `url`: it matches one of the opener's allow patterns
// ("mailto:*", "tel:*", "http://*", "https://*"), compared byte for byte.
bool opener_scope_allows(std::string_view url);

}  // namespace qz::config

// What the application is built from. The application's own parts are injected here, so the
// framework knows nothing of the launcher: the command handler (the dispatcher), the asset
// resolver and the permission check (the configuration), the version and the windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "framework/invoke.h"
#include "framework/window.h"

namespace qz::framework {

class AppHandle;

// One file served under the private scheme.
struct Asset {
  std::string bytes;  // handed to the page as they are, without a copy
  std::string mime;
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
};
// Answers the path of a request ("/", "/_app/x.js", still percent-encoded); nothing for a path
// that names no file. Called on the main thread; must have no side effects.
using AssetResolver = std::function<std::optional<Asset>(std::string_view path)>;

// A picture: `width` x `height` pixels of 8-bit RGBA, rows from top to bottom.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// Who is calling: one of the application's own pages, or a page of a remote address.
struct PageOrigin {
  bool own = false;
  std::string url;  // the page's address
};
// The permission check of every call, before anything runs: ok, or the refusal text
// ("Command {} not allowed by ACL"). Called on the main thread.
using AccessCheck = std::function<
    Result<void>(std::string_view command, std::string_view window, const PageOrigin& origin)>;

// Handles an application command (a name without the "plugin:" prefix). Returns false, without
// touching the call, when the name is no command; then the call is rejected with
// "Command <name> not found". Called on the main thread; answers through the responder, from
// any thread.
using CommandHandler = std::function<bool(Invoke)>;

struct AppOptions {
  std::string version;  // answered by "plugin:app|version"
  // The application's identity: the name desktop notifications are shown under, and the name of
  // its desktop entry.
  std::string identifier;
  std::vector<WindowConfig> windows;  // created when the loop starts, in this order
  // Where the pages' storage lives (local storage survives restarts there), and their cache.
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  AssetResolver assets;
  AccessCheck access;
  CommandHandler commands;
  // Given to every window that sets no icon of its own; none: the system's.
  std::optional<Icon> default_icon;
  // The colour (0xRRGGBB) a window of the application's pages shows until its page paints:
  // the pages' own background, so no white flashes first. None: WebKit's white.
  std::optional<uint32_t> page_background;
  // Addresses "plugin:opener|open_url" may open: patterns in which '*' is any run of
  // characters ("https://*"). Empty: it opens nothing.
  std::vector<std::string> opener_scope;
  // Runs on the main thread once the configured windows exist, before any call is handled. An
  // error ends the application with status 1.
  std::function<Result<void>(const std::shared_ptr<AppHandle>&)> setup;
};

}  // namespace qz::framework

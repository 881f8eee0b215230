// The launcher's configuration, decided when it is built and compiled in: its identity, the one
// window the framework opens at start, the deep-link and updater plugin settings, and the one
// capability that grants the launcher's windows their framework commands. Nothing reads a
// configuration file or changes it at run time; any thread may read it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"

namespace qz::config {

class AssetTable;
struct PermissionTable;

struct PackageVersion {
  uint64_t major;
  uint64_t minor;
  uint64_t patch;
};

// A window the framework creates when its event loop is ready. Every setting not named here
// keeps the framework's default: created visible and focused, with the system's frame and
// title bar, placed by the system, no size limits, not fullscreen, not always on top, shown in
// the taskbar, file drops handled, the system's theme.
struct WindowConfig {
  std::string_view label;
  std::string_view url;  // a page of the application's own origin
  std::string_view title;
  double width;  // inner size, logical pixels
  double height;
  bool resizable;
  bool maximizable;
};

struct DeepLinkConfig {
  std::span<const std::string_view> schemes;
};

struct UpdaterConfig {
  std::span<const std::string_view> endpoints;  // addresses of the update manifest
  std::string_view pubkey;        // Base64 of the minisign public-key file (152 characters)
  std::string_view install_mode;  // how the installer runs: "passive"
};

// The capability for the application's own pages: the window labels it applies to and the
// permissions (identifiers of the framework's permission manifests) it grants there.
struct Capability {
  std::span<const std::string_view> windows;
  std::span<const std::string_view> permissions;
};

inline constexpr std::array<std::string_view, 5> kCapabilityWindows{
    "main", "hotkeys", "log_view", "login_window", "daziruda_webview"};
inline constexpr std::array<std::string_view, 8> kCapabilityPermissions{
    "core:default",
    "core:window:allow-close",
    "core:window:allow-set-position",
    "core:window:allow-set-size",
    "core:webview:allow-reparent",
    "opener:default",
    "shell:allow-execute",
    "updater:default"};
inline constexpr Capability kCapability{kCapabilityWindows, kCapabilityPermissions};

struct AppConfig {
  std::string_view product_name;
  std::string_view version;     // semantic-version text, "1.1.1"
  std::string_view identifier;  // bundle identifier
  std::span<const WindowConfig> windows;
  DeepLinkConfig deep_link;
  UpdaterConfig updater;
  Capability capability;
};

struct PackageInfo {
  std::string_view name;
  PackageVersion version;
};

// What the framework is started with. No content security policy, no asset-protocol scope and
// no extra response headers are configured. The default window icon is 32 x 32, 8-bit RGBA.
struct AppContext {
  AppConfig config;
  PackageInfo package;
  const AssetTable* assets;
  const PermissionTable* permissions;
  // Given to every window that sets no icon of its own (config/app_icon.h).
  std::span<const uint8_t> default_window_icon;
};

// The application context, built from constants; cannot fail.
AppContext generate_app_context();

// The configured [width, height] of the window labelled "main", else of the first window;
// "no window configured" when there is none. Answers the configuration, never a window's
// current size.
Result<std::array<double, 2>> base_window_size(std::span<const WindowConfig> windows);

}  // namespace qz::config

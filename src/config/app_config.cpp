/*
 * Keeps the launcher's settings as compile-time constants and hands them out as one context value.
 * The arrays come first because the configuration holds spans over them. Building the context
 * copies that configuration and joins it to the asset table, the permission table and the icon.
 * The size lookup works on the windows its caller passes, not on the constants here.
 */
#include "config/app_config.h"

#include <algorithm>

#include "config/app_icon.h"
#include "config/asset_table.h"
#include "config/permissions.h"

namespace qz::config {
namespace {

constexpr std::array<WindowConfig, 1> kWindows{{{
    .label = "main",
    .url = "index.html",
    .title = "Quor ZUNT",
    .width = 1100.0,
    .height = 600.0,
    .resizable = false,
    .maximizable = false,
}}};

// QZ_UPDATER_HOST, QZ_UPDATER_PUBKEY and QZ_VERSION* are build settings (cmake/settings.cmake
// and the project version); QZ_BUNDLE_IDENTIFIER is the project's.
constexpr std::array<std::string_view, 1> kDeepLinkSchemes{"daziruda"};
constexpr std::array<std::string_view, 1> kUpdaterEndpoints{"https://" QZ_UPDATER_HOST
                                                            "/vestrelo/latest.json"};

// The spans and views inside point at constants of static lifetime, so a copy of this value stays
// valid for the whole program.
constexpr AppConfig kConfig{
    .product_name = "Quor ZUNT",
    .version = QZ_VERSION,
    .identifier = QZ_BUNDLE_IDENTIFIER,
    .windows = kWindows,
    .deep_link = {kDeepLinkSchemes},
    .updater = {kUpdaterEndpoints, QZ_UPDATER_PUBKEY, "passive"},
    .capability = kCapability,
};

}  // namespace

AppContext generate_app_context() {
  return AppContext{
      .config = kConfig,
      .package = {kConfig.product_name, {QZ_VERSION_MAJOR, QZ_VERSION_MINOR, QZ_VERSION_PATCH}},
      .assets = &embedded_assets(),
      .permissions = &permission_table(),
      .default_window_icon = default_window_icon(),
  };
}

Result<std::array<double, 2>> base_window_size(std::span<const WindowConfig> windows) {
  if (windows.empty())
    return fail("no window configured");
  // The first match wins: with two windows labelled "main", 50 x 60 then 70 x 80, the answer is
  // {50, 60}. The fallback to front() relies on the empty check above.
  auto main = std::ranges::find(windows, std::string_view("main"), &WindowConfig::label);
  const WindowConfig& chosen = main != windows.end() ? *main : windows.front();
  return std::array{chosen.width, chosen.height};
}

}  // namespace qz::config

/*
 * Turns the application context into the options that the desktop application layer is built from.
 * Version, identifier and window fields are copied into strings of their own at once, while page
 * loading, permission checks and the setup step become callbacks that run later. The setup
 * callback keeps a reference to the context, so the context has to stay in place for as long as
 * that callback may run.
 */
#include "launcher/launcher_options.h"

#include <cstdio>
#include <string>

#include "app/dispatch.h"
#include "config/app_icon.h"
#include "config/asset_resolve.h"
#include "config/permissions.h"
#include "launcher/setup_app.h"

namespace qz::launcher {

framework::AppOptions launcher_app_options(const config::AppContext& context,
                                           const std::filesystem::path& web_dir,
                                           std::optional<TestProvider> test_provider) {
  framework::AppOptions options;
  options.version = std::string(context.config.version);
  options.identifier = std::string(context.config.identifier);
  for (const config::WindowConfig& window : context.config.windows)
    options.windows.push_back({.label = std::string(window.label),
                               .url = std::string(window.url),
                               .title = std::string(window.title),
                               .width = window.width,
                               .height = window.height,
                               .min_width = {},
                               .min_height = {},
                               .resizable = window.resizable,
                               .maximizable = window.maximizable});
  options.data_dir = web_dir / "data";
  options.cache_dir = web_dir / "cache";
  // The capture copies the table's pointer, so this callback does not reach through `context`. A
  // path that resolves to nothing gives an empty optional.
  options.assets = [table = context.assets](std::string_view path) {
    auto asset = config::resolve_asset(*table, path);
    if (!asset)
      return std::optional<framework::Asset>();
    return std::optional(framework::Asset{
        .bytes = std::move(asset->body), .mime = std::string(asset->mime_type), .headers = {}});
  };
  // The origin is reduced to two kinds before the check: a page of the launcher's own, or a remote
  // one.
  options.access = [](std::string_view command, std::string_view window,
                      const framework::PageOrigin& origin) {
    return config::check_command_access(
        command, window, origin.own ? config::PageOrigin::kOwn : config::PageOrigin::kRemote);
  };
  options.default_icon = framework::Icon{
      .width = int(config::kWindowIconSize),
      .height = int(config::kWindowIconSize),
      .rgba = {context.default_window_icon.begin(), context.default_window_icon.end()}};
  // The pages' own background (their body is black), shown until a page paints.
  options.page_background = 0x000000;
  for (std::string_view pattern : config::permission_table().opener_url_allow)
    options.opener_scope.emplace_back(pattern);
  options.commands = app::dispatch_command;
  // The provider is moved into the callback and is const there, so running setup does not use it
  // up.
  options.setup = [&context, test_provider = std::move(test_provider)](
                      const std::shared_ptr<framework::AppHandle>& app) {
    auto done = setup_app(app, context, test_provider);
    // The failure is printed here and also returned, so the caller still learns of it.
    if (!done)
      std::fprintf(stderr, "quor-launcher: start-up failed: %s\n", done.error().c_str());
    return done;
  };
  return options;
}

}  // namespace qz::launcher

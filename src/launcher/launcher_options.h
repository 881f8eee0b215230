// How the launcher is built from the desktop application layer: the configured windows, the
// embedded pages, the permission check, the opener's scope, the command dispatcher and the
// setup step.
#pragma once

#include <filesystem>
#include <optional>

#include "config/app_config.h"
#include "framework/app_options.h"
#include "launcher/setup_app.h"

namespace qz::launcher {

// The pages' own storage (local storage, cache) lies in `web_dir`. `context` must outlive the
// application. `test_provider` goes to the setup step.
framework::AppOptions launcher_app_options(
    const config::AppContext& context,
    const std::filesystem::path& web_dir,
    std::optional<TestProvider> test_provider = std::nullopt);

}  // namespace qz::launcher

// The setup step: run once on the main thread when the event loop is ready, before any command
// is handled. It registers the deep link, opens the sealed local store in the base directory,
// registers the eight managed states, starts the thread "steam-callbacks" and spawns the
// launcher's update check.
#pragma once

#include <memory>

#include "base/result.h"
#include "config/app_config.h"
#include "framework/app_handle.h"

namespace qz::app {

// Every failure is fatal to the start (the caller ends the process); nothing done before it is
// undone.
Result<void> setup_app(const std::shared_ptr<framework::AppHandle>& app,
                       const config::AppContext& context);

}  // namespace qz::app

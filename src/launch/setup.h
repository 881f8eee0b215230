// The game launch's part of the setup step: registers the empty `LogState`. Called once, on the
// main thread, by the launcher's setup step.
#pragma once

#include "framework/app_handle.h"

namespace qz::launch {

void setup_launch(framework::AppHandle& app);

}  // namespace qz::launch

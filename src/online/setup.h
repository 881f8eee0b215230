// The online services' part of the setup step: registers `ChatWatchState` with no watch task and
// the unread counters at zero. Called once, on the main thread, by the launcher's setup step.
#pragma once

#include "framework/app_handle.h"

namespace qz::online {

void setup_online(framework::AppHandle& app);

}  // namespace qz::online

// The game settings' part of the setup step: registers `HotkeysTarget` on the public channel.
// Called once, on the main thread, by the launcher's setup step.
#pragma once

#include "framework/app_handle.h"

namespace qz::game_settings {

void setup_game_settings(framework::AppHandle& app);

}  // namespace qz::game_settings

/*
 * Puts a default-made `HotkeysTarget` into the app's managed states during setup.
 */
#include "game_settings/setup.h"

#include "game_settings/hotkeys_target.h"

namespace qz::game_settings {

void setup_game_settings(framework::AppHandle& app) {
  app.states().manage(HotkeysTarget{});
}

}  // namespace qz::game_settings

// The process-wide settings lock.
#include "game_settings/settings.h"

namespace qz::game_settings {

std::mutex g_settings_lock;

}  // namespace qz::game_settings

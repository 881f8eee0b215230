// The process-wide settings lock.
#include "game_settings/settings.h"

namespace qz::game_settings {

std::mutex SETTINGS_LOCK;

}  // namespace qz::game_settings

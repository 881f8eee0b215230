// For tests: how GoogleTest shows the settings records in a failure, as their own texts.
#pragma once

#include <ostream>

#include "game_settings/hotkeys.h"
#include "game_settings/settings.h"
#include "game_settings/settings_toml.h"

namespace qz::game_settings {

inline void PrintTo(const Hotkeys& hotkeys, std::ostream* out) {
  *out << hotkeys_json(hotkeys);
}

inline void PrintTo(const Settings& settings, std::ostream* out) {
  *out << "\n" << settings_to_toml(settings);
}

inline void PrintTo(const Result<Hotkeys>& read, std::ostream* out) {
  if (read)
    PrintTo(*read, out);
  else
    *out << "failure: " << read.error();
}

inline void PrintTo(const Result<Settings>& read, std::ostream* out) {
  if (read)
    PrintTo(*read, out);
  else
    *out << "failure: " << read.error();
}

}  // namespace qz::game_settings

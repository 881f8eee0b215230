// For the settings tests: the hand-written fixtures and how GoogleTest shows
// the settings records in a failure (as their own texts).
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "game_settings/hotkeys.h"
#include "game_settings/settings.h"
#include "game_settings/settings_toml.h"
#include "testing/files.h"

namespace qz::game_settings {

namespace testing {

using test::read_file;
using test::write_file;

// A file of tests/fixtures/game_settings.
inline std::string fixture(std::string_view name) {
  return read_file(std::filesystem::path(QZ_SOURCE_DIR) / "tests/fixtures/game_settings" / name);
}

}  // namespace testing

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

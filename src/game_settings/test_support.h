// For the settings tests: files in and out, the hand-written fixtures, and how GoogleTest shows
// the settings records in a failure (as their own texts).
#pragma once

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "game_settings/hotkeys.h"
#include "game_settings/settings.h"
#include "game_settings/settings_toml.h"

namespace qz::game_settings {

namespace testing {

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file of tests/fixtures/game_settings.
inline std::string fixture(std::string_view name) {
  return read_bytes(std::filesystem::path(QZ_SOURCE_DIR) / "tests/fixtures/game_settings" / name);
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

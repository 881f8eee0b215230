// The content of a game directory's settings file: the game options, the key bindings, the
// game's registry values and the sections the launcher keeps as it found them; and the one lock
// under which any settings file is read, changed and written back.
//
// The launcher gives the game options no meaning of its own: any value from 0 to 4294967295 is
// kept as it is. It never interprets `registry` or `raw_settings` either: it reads, keeps and
// writes them back. Texts are UTF-8; map keys are ordered by their bytes ("Help" and "help" are
// two keys, "Up Key" comes before "Xmog" and every upper-case initial before a lower-case one).
//
// JSON forms, read as command arguments or from the old registry file:
// - `GameSettings` by the rules of u32_record.h under the name "struct GameSettings": an object
//   whose keys equal to a field name set it, or an array of at most 7 integers in field order;
//   fields not given take their defaults (never the values of a file);
// - `RegistryValue`: an integer keeps its low 32 bits as an unsigned number (-1 is 4294967295,
//   4294967296 is 0), a string its text; any other value fails with
//   "invalid type: <found>, expected an integer or a string".
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/json_messages.h"
#include "base/json_typed.h"
#include "base/result.h"
#include "game_settings/hotkeys.h"
#include "game_settings/u32_record.h"

namespace qz::game_settings {

struct GameSettings {
  uint32_t window_mode = 1;
  uint32_t screen_width = 1280;
  uint32_t screen_height = 720;
  uint32_t bgm = 1;
  uint32_t fx_sound = 1;
  uint32_t visual_effect = 1;
  uint32_t texture_quality = 1;

  bool operator==(const GameSettings&) const = default;
};

// The fields in declared order, with their names in both forms.
inline constexpr std::array<std::pair<std::string_view, uint32_t GameSettings::*>, 7>
    kGameSettingsFields = {{
        {"window_mode", &GameSettings::window_mode},
        {"screen_width", &GameSettings::screen_width},
        {"screen_height", &GameSettings::screen_height},
        {"bgm", &GameSettings::bgm},
        {"fx_sound", &GameSettings::fx_sound},
        {"visual_effect", &GameSettings::visual_effect},
        {"texture_quality", &GameSettings::texture_quality},
    }};

// Reads either form of `GameSettings` (see u32_record.h); fields not given take their defaults.
template <class Form>
Result<GameSettings> game_settings_from_fields(const Form& form,
                                               const typename Form::Value& value) {
  static constexpr auto kNames = [] {
    std::array<std::string_view, kGameSettingsFields.size()> names{};
    for (size_t i = 0; i < names.size(); ++i)
      names[i] = kGameSettingsFields[i].first;
    return names;
  }();
  GameSettings out;
  std::array<uint32_t, kGameSettingsFields.size()> fields{};
  for (size_t i = 0; i < fields.size(); ++i)
    fields[i] = out.*kGameSettingsFields[i].second;
  if (Result<void> read = read_u32_record(form, value, "GameSettings", kNames, fields); !read)
    return fail(std::move(read.error()));
  for (size_t i = 0; i < fields.size(); ++i)
    out.*kGameSettingsFields[i].second = fields[i];
  return out;
}

// A value in the manner of the game's registry values: an unsigned 32-bit integer or a text.
struct RegistryValue : std::variant<uint32_t, std::string> {
  using variant::variant;
};

inline constexpr std::string_view kRegistryValueExpected = "an integer or a string";

struct Settings {
  GameSettings game;
  Hotkeys hotkeys;
  // Filled only by the migration, from the game's registry values and older files.
  std::map<std::string, RegistryValue> registry;
  // Section name to key to value; only ever read from a file the game or the player wrote.
  std::map<std::string, std::map<std::string, int64_t>> raw_settings;

  bool operator==(const Settings&) const = default;
};

// Held by every read-modify-write of any settings file, from the read to the end of the write:
// one lock for the whole process, for all game directories together. Not re-entrant: a save
// runs the migration (which takes it itself) before taking it. Its holders run on the main thread
// (the settings and key-binding commands) and on the runtime's workers (the launch). The lock is
// the launcher's own: it does not coordinate with the game or other programs.
extern std::mutex g_settings_lock;

}  // namespace qz::game_settings

template <>
struct qz::json::Reader<qz::game_settings::GameSettings> {
  template <class J>
  static Result<qz::game_settings::GameSettings> read(const J& value,
                                                      const Duplicates* duplicates) {
    return qz::game_settings::game_settings_from_fields(qz::game_settings::JsonForm<J>{duplicates},
                                                        value);
  }
};

template <>
struct qz::json::Reader<qz::game_settings::RegistryValue> {
  template <class J>
  static Result<qz::game_settings::RegistryValue> read(const J& value, const Duplicates*) {
    using qz::game_settings::RegistryValue;
    if (const auto* u = value.template get_ptr<const typename J::number_unsigned_t*>())
      return RegistryValue(static_cast<uint32_t>(*u));
    if (const auto* i = value.template get_ptr<const typename J::number_integer_t*>())
      return RegistryValue(static_cast<uint32_t>(*i));
    if (const auto* text = value.template get_ptr<const typename J::string_t*>())
      return RegistryValue(*text);
    return fail(invalid_type(describe(value), qz::game_settings::kRegistryValueExpected));
  }
};

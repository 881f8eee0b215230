// A game directory's settings, obtained the one way the launcher obtains them: the settings file
// when it can be read; else settings built from the defaults, the game's registry values and the
// three older files of the "Settings" folder ("registry.json", "hotkeys.txt", "hotkeys.toml"),
// written as the new settings file, after which the older files are deleted. The first of the
// settings commands, the key-binding commands and the launch to touch a game directory builds
// its first file this way.
//
// Never fails: what cannot be read is left out, and the built settings are returned also when
// they could not be written; the older files then stay and the next call builds again. A
// settings file that stands there but cannot be read is kept as "settings.toml.bak" before the
// new one replaces it; when keeping it fails, nothing is written (as with a failed write). The
// older files are read only as regular files, never through a link, never blocking, at most
// kMaxSettingsInput bytes; anything else in their place is left out.
//
// What the new settings hold, each source over the ones before it:
// 1. `game` and `hotkeys` at their defaults, `registry` = DEFAULT_REGISTRY, no `raw_settings`;
// 2. the game's registry values (registry_values.h) from four keys, a later key's value replacing
//    an earlier one of exactly the same name: the machine-wide key under HKEY_LOCAL_MACHINE, its
//    subkey "setup", the per-user key under HKEY_CURRENT_USER, its subkey "setup" (a "setup" is
//    tried only when its parent opened). The integer values named exactly as a row of
//    REGISTRY_GAME_FIELDS set that row's field, in row order, so "LauncherPreferredMode" beats
//    "Use Windows Mode"; every value whose name game_setting_index knows (ignoring case) is then
//    dropped, and the others go into `registry`;
// 3. "registry.json" (registry_json.h), unless it is no such file: its entries in ascending byte
//    order of their names; an integer whose name game_setting_index knows sets that field (so
//    here "Use Windows Mode" beats "LauncherPreferredMode"), a text with such a name is dropped,
//    any other entry goes into `registry`;
// 4. "hotkeys.txt" (hotkeys_txt.h), when it is UTF-8: its n-th number sets slot n, for the first
//    52 numbers (the reserved slots 6-10 too, which no form ever writes);
// 5. "hotkeys.toml", when it reads as a `Hotkeys` (hotkeys_from_toml): it replaces `hotkeys` whole,
//    so the fields it lacks take their defaults, not what "hotkeys.txt" gave.
//
// Threads: load_or_migrate_settings takes g_settings_lock (not re-entrant) for its whole run,
// registry and file work included: call it without holding the lock. It runs on the main thread
// for the page's commands and on the runtime's workers for the launch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "game_settings/settings.h"
#include "platform/registry.h"

namespace qz::game_settings {

// The older files of a "Settings" folder, deleted in this order after a successful write.
inline constexpr std::array<std::string_view, 3> kOlderSettingsFiles = {
    "registry.json", "hotkeys.toml", "hotkeys.txt"};

// The `registry` map a first settings file starts from, in ascending key order.
inline constexpr std::array<std::pair<std::string_view, std::variant<uint32_t, std::string_view>>,
                            20>
    DEFAULT_REGISTRY = {{
        {"Attack Key", 47u},
        {"Auto Ready", 0u},
        {"Debug Text Active", 0u},
        {"Defend Key", 45u},
        {"Down Key", 208u},
        {"Help", 0u},
        {"IsViewHelp", 1u},
        {"Jump Key", 46u},
        {"Left Key", 203u},
        {"Macro F5", "Please click the Ready Button."},
        {"Macro F6", "Hi!"},
        {"Macro F7", "Lets battle!"},
        {"Macro F8", "I need help!"},
        {"Right Key", 205u},
        {"Skill1 Key", 30u},
        {"Skill2 Key", 31u},
        {"Skill3 Key", 32u},
        {"Trans Key", 44u},
        {"Up Key", 200u},
        {"Xmog", 1u},
    }};

// DEFAULT_REGISTRY as a `registry` map.
std::map<std::string, RegistryValue> default_registry();

// A registry value name that carries a game option, and the option: an index into
// kGameSettingsFields.
struct RegistryGameField {
  std::string_view name;
  size_t field;
};

inline constexpr std::array<RegistryGameField, 8> REGISTRY_GAME_FIELDS = {{
    {"Use Windows Mode", 0},       // window_mode
    {"LauncherPreferredMode", 0},  // window_mode
    {"Screen Width", 1},           // screen_width
    {"Screen Height", 2},          // screen_height
    {"BGM", 3},                    // bgm
    {"FX Sound", 4},               // fx_sound
    {"Graphic Effect", 5},         // visual_effect
    {"Graphic Texture", 6},        // texture_quality
}};

// The field (an index into kGameSettingsFields) of the first row of REGISTRY_GAME_FIELDS whose
// name equals `name` with only the ASCII letters A-Z and a-z folded; none when no row's does.
std::optional<size_t> game_setting_index(std::string_view name);

// The paths of the game's two registry keys: the machine-wide one under HKEY_LOCAL_MACHINE and
// the per-user one under HKEY_CURRENT_USER.
struct GameRegistryKeys {
  std::string_view machine;
  std::string_view user;
};

// The build's key paths (QZ_GAME_MACHINE_KEY and QZ_GAME_USER_KEY in cmake/settings.cmake).
GameRegistryKeys game_registry_keys();

// The settings of `game_dir`, the game's registry values read from this user's Wine prefix
// (platform/wine_registry.h) under the build's key paths.
Settings load_or_migrate_settings(const std::filesystem::path& game_dir);

// The same with the game's registry values read from `registry` under `keys`.
Settings load_or_migrate_settings(const std::filesystem::path& game_dir,
                                  const platform::Registry& registry,
                                  const GameRegistryKeys& keys);

}  // namespace qz::game_settings

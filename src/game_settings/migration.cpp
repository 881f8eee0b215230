// Building a game directory's first settings file.
#include "game_settings/migration.h"

#include <unistd.h>

#include <mutex>

#include "base/utf8.h"
#include "game_settings/hotkeys_txt.h"
#include "game_settings/registry_json.h"
#include "game_settings/registry_values.h"
#include "game_settings/settings_file.h"
#include "game_settings/settings_toml.h"
#include "platform/wine_registry.h"

namespace qz::game_settings {
namespace {

namespace fs = std::filesystem;

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i]))
      return false;
  }
  return true;
}

void set_field(GameSettings& game, size_t field, uint32_t value) {
  game.*kGameSettingsFields[field].second = value;
}

// The values of the game's four keys, a later key's replacing an earlier one's.
std::map<std::string, RegistryValue> game_registry_values(const platform::Registry& registry,
                                                          const GameRegistryKeys& keys) {
  std::map<std::string, RegistryValue> values;
  for (const auto& [root, path] : {std::pair(platform::RegistryRoot::kLocalMachine, keys.machine),
                                   std::pair(platform::RegistryRoot::kCurrentUser, keys.user)}) {
    const std::unique_ptr<platform::RegistryKey> key = registry.open_key(root, path);
    if (!key)
      continue;
    read_registry_values(*key, values);
    if (const std::unique_ptr<platform::RegistryKey> setup = key->open_subkey("setup"))
      read_registry_values(*setup, values);
  }
  return values;
}

void apply_registry(Settings& settings, const std::map<std::string, RegistryValue>& values) {
  for (const RegistryGameField& row : REGISTRY_GAME_FIELDS) {
    const auto found = values.find(std::string(row.name));
    if (found != values.end()) {
      if (const auto* number = std::get_if<uint32_t>(&found->second))
        set_field(settings.game, row.field, *number);
    }
  }
  for (const auto& [name, value] : values) {
    if (!game_setting_index(name))
      settings.registry.insert_or_assign(name, value);
  }
}

void apply_registry_json(Settings& settings, const fs::path& file) {
  const std::optional<std::string> bytes = read_settings_input(file);
  if (!bytes)
    return;
  Result<std::map<std::string, RegistryValue>> entries = registry_json_entries(*bytes);
  if (!entries)
    return;
  for (auto& [name, value] : *entries) {
    if (const std::optional<size_t> field = game_setting_index(name)) {
      if (const auto* number = std::get_if<uint32_t>(&value))
        set_field(settings.game, *field, *number);
    } else {
      settings.registry.insert_or_assign(name, std::move(value));
    }
  }
}

void apply_hotkeys_txt(Settings& settings, const fs::path& file) {
  const std::optional<std::string> text = read_settings_input(file);
  if (!text || !utf8::validate(*text))
    return;
  size_t pos = 0;
  for (size_t slot = 0; slot < kHotkeySlotCount; ++slot) {
    const std::optional<std::pair<uint32_t, size_t>> number = next_hotkeys_txt_number(*text, pos);
    if (!number)
      break;
    settings.hotkeys.slots[slot] = number->first;
    pos = number->second;
  }
}

void apply_hotkeys_toml(Settings& settings, const fs::path& file) {
  const std::optional<std::string> bytes = read_settings_input(file);
  if (!bytes)
    return;
  if (Result<Hotkeys> hotkeys = hotkeys_from_toml(*bytes))
    settings.hotkeys = *hotkeys;
}

}  // namespace

std::map<std::string, RegistryValue> default_registry() {
  std::map<std::string, RegistryValue> out;
  for (const auto& [name, value] : DEFAULT_REGISTRY) {
    out.emplace(name, std::visit(
                          [](const auto& item) {
                            if constexpr (std::is_same_v<std::decay_t<decltype(item)>, uint32_t>)
                              return RegistryValue(item);
                            else
                              return RegistryValue(std::string(item));
                          },
                          value));
  }
  return out;
}

std::optional<size_t> game_setting_index(std::string_view name) {
  for (const RegistryGameField& row : REGISTRY_GAME_FIELDS) {
    if (equal_ignoring_ascii_case(name, row.name))
      return row.field;
  }
  return std::nullopt;
}

GameRegistryKeys game_registry_keys() {
  return {QZ_GAME_MACHINE_KEY, QZ_GAME_USER_KEY};
}

Settings load_or_migrate_settings(const fs::path& game_dir) {
  return load_or_migrate_settings(game_dir, *platform::wine_registry(platform::wine_prefix()),
                                  game_registry_keys());
}

Settings load_or_migrate_settings(const fs::path& game_dir,
                                  const platform::Registry& registry,
                                  const GameRegistryKeys& keys) {
  const std::lock_guard lock(g_settings_lock);
  if (std::optional<Settings> settings = read_settings_file(game_dir))
    return std::move(*settings);

  Settings settings;
  settings.registry = default_registry();
  apply_registry(settings, game_registry_values(registry, keys));
  const fs::path dir = settings_dir(game_dir);
  apply_registry_json(settings, dir / "registry.json");
  apply_hotkeys_txt(settings, dir / "hotkeys.txt");
  apply_hotkeys_toml(settings, dir / "hotkeys.toml");

  // A file that stands there unread is kept aside first; without that, nothing is written.
  if (back_up_settings_file(game_dir) && write_settings_file(game_dir, settings)) {
    for (std::string_view name : kOlderSettingsFiles)
      ::unlink((dir / name).c_str());
  }
  return settings;
}

}  // namespace qz::game_settings

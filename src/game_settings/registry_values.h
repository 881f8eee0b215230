// The game's registry values as a first settings file takes them: the raw values of an open
// registry key turned into `RegistryValue`s by their type.
//   REG_SZ, REG_EXPAND_SZ        a text: the data as UTF-16 little-endian units (a trailing odd
//                                byte ignored), unpaired surrogates as U+FFFD, every trailing NUL
//                                removed; environment references are not expanded
//   REG_DWORD of exactly 4 bytes an integer, little-endian
//   any other type (REG_MULTI_SZ, REG_QWORD, REG_BINARY, REG_NONE, REG_DWORD_BIG_ENDIAN, ...)
//   or a REG_DWORD of another length: skipped
// A value whose name is no valid UTF-16 (it holds an unpaired surrogate) is skipped.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "game_settings/settings.h"
#include "platform/registry.h"

namespace qz::game_settings {

// The value `raw` becomes, or nothing when it is skipped (its name is not looked at).
std::optional<RegistryValue> registry_value_of(const platform::RawRegistryValue& raw);

// Adds the values of `key` to `values`, each replacing an entry of exactly the same name.
void read_registry_values(const platform::RegistryKey& key,
                          std::map<std::string, RegistryValue>& values);

}  // namespace qz::game_settings

#include "game_settings/registry_values.h"

#include <cstdint>
#include <utility>

#include "base/utf16.h"

namespace qz::game_settings {

std::optional<RegistryValue> registry_value_of(const platform::RawRegistryValue& raw) {
  namespace reg_type = platform::reg_type;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(raw.data[i]); };
  if (raw.type == reg_type::kSz || raw.type == reg_type::kExpandSz) {
    std::u16string units;
    units.reserve(raw.data.size() / 2);
    for (size_t i = 0; i + 1 < raw.data.size(); i += 2)
      units += static_cast<char16_t>(byte(i) | (byte(i + 1) << 8));
    while (!units.empty() && units.back() == u'\0')
      units.pop_back();
    return RegistryValue(utf16::to_utf8_lossy(units));
  }
  if (raw.type == reg_type::kDword && raw.data.size() == 4) {
    return RegistryValue(static_cast<uint32_t>(byte(0) | (byte(1) << 8) | (byte(2) << 16) |
                                               (uint32_t{byte(3)} << 24)));
  }
  return std::nullopt;
}

void read_registry_values(const platform::RegistryKey& key,
                          std::map<std::string, RegistryValue>& values) {
  for (const platform::RawRegistryValue& raw : key.values()) {
    std::optional<std::string> name = utf16::to_utf8(raw.name);
    if (!name)
      continue;
    if (std::optional<RegistryValue> value = registry_value_of(raw))
      values.insert_or_assign(std::move(*name), std::move(*value));
  }
}

}  // namespace qz::game_settings

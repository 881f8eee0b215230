#include "game_settings/registry_json.h"

#include <fmt/format.h>

#include <utility>

#include "base/json_reader.h"
#include "base/json_typed.h"

namespace qz::game_settings {

Result<std::map<std::string, RegistryValue>> registry_json_entries(std::string_view bytes) {
  Result<json::Members<nlohmann::json>> members = json::parse_members(bytes);
  if (!members)
    return fail(std::move(members.error()));
  std::map<std::string, RegistryValue> out;
  for (auto& [name, item] : *members) {
    Result<RegistryValue> value = json::read<RegistryValue>(item);
    if (!value)
      return fail(fmt::format("{}: {}", name, value.error()));
    out.insert_or_assign(std::move(name), std::move(*value));
  }
  return out;
}

}  // namespace qz::game_settings

// Feeds arbitrary bytes to the reader of the old "registry.json". Beyond memory safety, checks
// that what it accepts is a JSON object as the generic reader reads it, with the same names and,
// for each, the text or the low 32 bits of the integer that the generic reading holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_reader.h"
#include "game_settings/registry_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::game_settings;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto entries = registry_json_entries(bytes);
  if (!entries)
    return 0;
  const auto generic = qz::json::parse(bytes);
  if (!generic || !generic->is_object() || generic->size() != entries->size())
    __builtin_trap();
  for (const auto& [name, value] : *entries) {
    const auto found = generic->find(name);
    if (found == generic->end())
      __builtin_trap();
    if (const auto* text = std::get_if<std::string>(&value)) {
      if (!found->is_string() || found->get_ref<const std::string&>() != *text)
        __builtin_trap();
    } else if (!found->is_number_integer() ||
               static_cast<uint32_t>(found->get<uint64_t>()) != std::get<uint32_t>(value)) {
      __builtin_trap();
    }
  }
  return 0;
}

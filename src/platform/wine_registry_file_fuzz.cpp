// Feeds arbitrary bytes to the reader of Wine's registry files, as a prefix's "system.reg" could
// hold them. The bytes up to the first LF after the file's first line name the wanted key; the
// rest is the file. Beyond memory safety, checks that every section found is one of the wanted
// key or a key below it, that its body lies in the text, and that the values of a key come out
// each name once.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/wine_registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::platform;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t newline = in.find('\n');
  const std::string_view path = in.substr(0, newline);
  const std::string text =
      "WINE REGISTRY Version 2\n" +
      std::string(newline == std::string_view::npos ? std::string_view() : in.substr(newline + 1));
  const std::optional<std::u16string> wanted = folded_registry_path(path);
  for (const std::u16string& key : {wanted.value_or(u"SOFTWARE"), std::u16string(u"K")}) {
    const auto sections = wine_registry_file::find_sections(text, key);
    std::vector<size_t> bodies;
    for (const auto& section : sections) {
      if (section.body > text.size() + 1 || section.below != fold_registry_name(section.below))
        __builtin_trap();
      if (section.below.empty())
        bodies.push_back(section.body);
    }
    std::set<std::u16string> names;
    for (const RawRegistryValue& value : wine_registry_file::read_values(text, bodies)) {
      if (!names.insert(fold_registry_name(value.name)).second)
        __builtin_trap();
    }
  }
  return 0;
}

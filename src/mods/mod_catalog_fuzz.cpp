// Reads arbitrary bytes as a mod catalog body. A failure must carry the catalog's prefix; every
// kept entry must be one the launcher may download: a name that leaves a stem, an https address
// and 64 lower-case hex digits of hash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mods/mod_catalog.h"
#include "mods/mod_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto read =
      qz::mods::read_mod_catalog(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read) {
    if (!read.error().starts_with("invalid mod list: "))
      std::abort();
    return 0;
  }
  for (const qz::mods::CatalogMod& mod : *read) {
    if (qz::mods::sanitize_mod_name(mod.name).empty() || !mod.url.starts_with("https://") ||
        mod.sha256.size() != 64 ||
        mod.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
      std::abort();
  }
  return 0;
}

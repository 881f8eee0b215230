#include "mods/mod_archive_check.h"

#include "base/tar_reader.h"

namespace qz::mods {

Result<void> check_mod_archive(std::span<const uint8_t> body) {
  tar::Reader reader = tar::Reader::over_memory(body);
  for (;;) {
    auto entry = reader.next();
    if (!entry)
      return fail("download is not a valid mod archive: " + entry.error());
    if (!*entry)
      return {};
  }
}

}  // namespace qz::mods

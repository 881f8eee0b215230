// The crash folder's dump-name check over any file name: it never reads outside the name, and a
// name it accepts begins with the game's name and ends with ".dmp" in ASCII case.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/ascii.h"
#include "crash/dump_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  if (qz::crash::is_dump_name(name)) {
    if (!qz::equal_ignoring_ascii_case(name.substr(0, 8), "quor.dat") || name.size() < 12 ||
        !qz::equal_ignoring_ascii_case(name.substr(name.size() - 4), ".dmp"))
      std::abort();
  }
  return 0;
}

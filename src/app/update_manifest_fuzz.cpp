// Feeds arbitrary bytes to the update manifest reader as the manifest. Beyond memory safety:
// a release it gives is always newer than the running version and always at an https address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qz::app::SemVer current = *qz::app::SemVer::parse("1.1.1");
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto release = qz::app::read_update_manifest(text, qz::app::kUpdatePlatform, current);
  if (release && *release &&
      (!(*release)->url.starts_with("https://") || compare((*release)->version, current) <= 0))
    std::abort();
  return 0;
}

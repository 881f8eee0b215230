// Feeds arbitrary bytes to the version reader, split in two at the first NUL into two
// versions. Beyond memory safety: the order is reflexive and antisymmetric.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qz::app::SemVer;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t nul = text.find('\0');
  auto a = SemVer::parse(text.substr(0, nul));
  auto b = SemVer::parse(nul == std::string_view::npos ? "1.1.1" : text.substr(nul + 1));
  if (a && compare(*a, *a) != 0)
    std::abort();
  if (a && b && compare(*a, *b) != -compare(*b, *a))
    std::abort();
  return 0;
}

// Fuzzes the private scheme's path handling: any requested path resolves to an entry of the
// embedded table (the document at worst), with a type, and never fails while the table is intact.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/asset_resolve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  auto asset = qz::config::resolve_asset(qz::config::embedded_assets(), path);
  if (!asset || asset->mime_type.empty())
    std::abort();
  return 0;
}

// Fuzzes the reading of an application record's plaintext, which comes back from the store: any
// bytes give nothing or a table of blob names, and a table read back from its own record text is
// the same table; never a crash.
#include <cstdlib>
#include <string>

#include "gamefiles/vault.h"
#include "mods/application_record.h"

namespace {

// The path-list digest the seeds were made against.
constexpr std::string_view kDigest =
    "0000000000000000000000000000000000000000000000000000000000000000";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<qz::mods::ModOverrides> table =
      qz::mods::parse_application_record({data, size}, kDigest);
  if (!table)
    return 0;
  for (const auto& [path, blob] : *table) {
    if (!qz::gamefiles::check_blob_name(blob))
      std::abort();
  }
  qz::Result<std::string> text = qz::mods::application_record_text(kDigest, *table);
  if (!text)
    std::abort();  // a table read from JSON has UTF-8 paths
  auto again = qz::mods::parse_application_record(
      {reinterpret_cast<const uint8_t*>(text->data()), text->size()}, kDigest);
  if (again != table)
    std::abort();
  return 0;
}

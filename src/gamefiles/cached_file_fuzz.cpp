// Feeds arbitrary text to the verification record reader. Beyond memory safety: a record that
// reads is written again, and that text reads back to the same record and is written the same
// way (the written form is the one canonical text of a record).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gamefiles/cached_file.h"

namespace {

void require(bool condition) {
  if (!condition)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<qz::gamefiles::CachedFile> read = qz::gamefiles::parse_cached_file(text);
  if (!read)
    return 0;
  // Every time that reads lies in or after 1970, so it can be written.
  qz::Result<std::string> written = qz::gamefiles::serialize_cached_file(*read);
  require(written.has_value());
  std::optional<qz::gamefiles::CachedFile> again = qz::gamefiles::parse_cached_file(*written);
  require(again && *again == *read);
  require(qz::gamefiles::serialize_cached_file(*again) == written);
  return 0;
}

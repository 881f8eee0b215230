#include "gamefiles/names.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/safe_path.h"

namespace qz::gamefiles {

Result<std::string> manifest_disk_path(std::string_view written) {
  if (Result<void> ok = check_relative_path(written, Backslash::kSeparator); !ok)
    return fail(std::move(ok.error()));
  std::string disk(written);
  std::replace(disk.begin(), disk.end(), '\\', '/');
  return disk;
}

Result<void> check_blob_name(std::string_view name) {
  const bool alphanumeric = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (name.empty() || name.size() > kMaxBlobNameLength || !alphanumeric)
    return fail(fmt::format("unsafe blob name {}", quoted_for_message(name)));
  return {};
}

}  // namespace qz::gamefiles

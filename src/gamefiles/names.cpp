#include "gamefiles/names.h"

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

}  // namespace qz::gamefiles

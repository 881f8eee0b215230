// Checks of the names that manifests and the service hand us before they become file names: a
// manifest path, used on disk under the game directory, and a blob name, a file of the vault.
// Map keys and messages keep a path as written; only its use on disk takes the checked form.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace qz::gamefiles {

// The on-disk form of a manifest path (written for Windows): every '\' made '/', after the
// relative-path check of base/safe_path.h with backslashes read as separators. Fails with that
// check's text, the path shown as written: "unsafe path \"a\\\\..\\\\b\": \".\" and \"..\" are
// not allowed".
Result<std::string> manifest_disk_path(std::string_view written);

// A blob name is 1 to 128 ASCII letters or digits. That keeps every vault file name inside the
// vault whatever the service sends, while names that are not 40 lower-case hex digits still
// behave as before (they simply never match a digest). Fails with "unsafe blob name {name}", the
// name quoted as base's quoted_for_message does: "unsafe blob name \"../x\"".
Result<void> check_blob_name(std::string_view name);

inline constexpr size_t kMaxBlobNameLength = 128;

}  // namespace qz::gamefiles

// Checks of the names that manifests and the service hand us before they become file names: a
// manifest path, used on disk under the game directory, and a blob name, a file of the vault
// (check_blob_name, the vault's own rule: gamefiles/vault.h). Map keys and messages keep a path as
// written; only its use on disk takes the checked form.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "gamefiles/vault.h"

namespace qz::gamefiles {

// The on-disk form of a manifest path (written for Windows): every '\' made '/', after the
// relative-path check of base/safe_path.h with backslashes read as separators. Fails with that
// check's text, the path shown as written: "unsafe path \"a\\\\..\\\\b\": \".\" and \"..\" are
// not allowed".
Result<std::string> manifest_disk_path(std::string_view written);

}  // namespace qz::gamefiles

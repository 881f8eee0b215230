// One game file fetched by its blob name and put in place of a file, for the developer
// channels' skip path (each missing blob, one after the other) and the online services'
// maintenance check.
//
// Threads: blocks the calling thread for the request; holds nothing between calls.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace qz::app {
struct PatcherState;
}  // namespace qz::app

namespace qz::patch {

// GETs `single_file_base_url` + "/" + `blob` with the state's HTTP client and puts the body at
// `target`, whose directory (and each missing one above it) is made first. The body streams into
// `target` + ".quor-tmp" (a leftover there is removed first) with its SHA-1 computed on the way;
// only a body whose digest is `blob` (exact text: an upper-case name never matches) is renamed
// over `target`; when that rename fails, `target` is removed (gamefiles::remove_file_forced) and
// the rename tried once more. Whatever fails, the temporary is gone and `target` is as it was.
// Failures:
//   the check's text, before any request: "unsafe blob name \"../x\"" (gamefiles/vault.h)
//   the HTTP client's text: the request failed, or broke off while the body came
//   "HTTP {}": the status (not 2xx) as a number, "HTTP 404"
//   "hash mismatch: expected {}, got {}": `blob`, then the digest of what came
//   the system's text of a failed write or rename: "No space left on device (os error 28)"
Result<void> download_file(std::string_view blob,
                           const std::filesystem::path& target,
                           const app::PatcherState& state);

}  // namespace qz::patch

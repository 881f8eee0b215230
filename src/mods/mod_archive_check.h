// The check that a downloaded mod is a tar archive, before it is saved.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace qz::mods {

// Walks every entry header of `body` to the end of the archive, reading no content and
// extracting nothing. Fails with "download is not a valid mod archive: {}" and the tar reader's
// reason.
Result<void> check_mod_archive(std::span<const uint8_t> body);

}  // namespace qz::mods

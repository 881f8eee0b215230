// The per-user directory for sockets and locks that only this user may reach.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace qz::platform {

// $XDG_RUNTIME_DIR when it is set, absolute, and a directory owned by this user that nobody
// else may write to. Otherwise the private directory "qz-runtime-{uid}" under $TMPDIR (else
// /tmp), created with mode 0700 when missing; an existing one must be a real directory (not a
// link) owned by this user with mode 0700, or this fails with
// "unsafe runtime directory {path}: {reason}".
Result<std::filesystem::path> user_runtime_dir();

// Succeeds when `dir` is a directory (not a link to one) owned by this user that neither its
// group nor others may write to. Fails with "unsafe runtime directory {path}: {reason}".
Result<void> check_private_dir(const std::filesystem::path& dir);

}  // namespace qz::platform

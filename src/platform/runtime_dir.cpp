#include "platform/runtime_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "base/errno_text.h"
#include "platform/private_dir.h"

namespace qz::platform {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> unsafe(const fs::path& dir, std::string_view reason) {
  return fail(fmt::format("unsafe runtime directory {}: {}", dir.string(), reason));
}

// Checks of what lstat says about a directory we are about to trust.
Result<void> check_stat(const fs::path& dir, const struct stat& st, mode_t forbidden) {
  if (!S_ISDIR(st.st_mode))
    return unsafe(dir, "not a directory");
  if (st.st_uid != ::geteuid())
    return unsafe(dir, fmt::format("owned by user {}", st.st_uid));
  if ((st.st_mode & forbidden) != 0)
    return unsafe(dir, fmt::format("mode {:o}", st.st_mode & 07777));
  return {};
}

Result<void> check_dir(const fs::path& dir, mode_t forbidden) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0)
    return unsafe(dir, errno_text(errno));
  return check_stat(dir, st, forbidden);
}

}  // namespace

Result<void> check_private_dir(const fs::path& dir) {
  return check_dir(dir, S_IWGRP | S_IWOTH);
}

Result<fs::path> user_runtime_dir() {
  if (const char* xdg = ::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') {
    if (check_private_dir(xdg))
      return fs::path(xdg);
  }
  fs::path dir = system_temp_dir() / fmt::format("qz-runtime-{}", ::geteuid());
  // mkdir never follows a link at the last component; a directory someone else made first is
  // caught by the owner check below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return unsafe(dir, errno_text(errno));
  if (Result<void> ok = check_dir(dir, 0077); !ok)
    return std::unexpected(std::move(ok.error()));
  return dir;
}

}  // namespace qz::platform

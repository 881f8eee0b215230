/*
 * Hands a folder to xdg-open as an absolute path, creating it first when asked; a failed step
 * returns the system's text and skips what follows.
 */
#include "platform/folder_opener.h"

#include <system_error>

#include "base/errno_text.h"
#include "platform/process.h"

namespace qz::platform {

namespace fs = std::filesystem;

Result<void> open_folder(const fs::path& dir) {
  std::error_code ec;
  fs::path absolute = fs::absolute(dir, ec);
  if (ec)
    return fail(os_error_text(ec.value()));
  return spawn_detached({.argv = {"xdg-open", absolute.string()}, .env = std::nullopt});
}

Result<void> create_and_open_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return fail(os_error_text(ec.value()));
  return open_folder(dir);
}

}  // namespace qz::platform

#include "platform/known_folders.h"

#include <stdlib.h>

#include <fmt/format.h>

#include <system_error>

#include "base/errno_text.h"

namespace qz::platform {

namespace fs = std::filesystem;

Result<fs::path> data_home() {
  if (const char* xdg = ::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
    return fs::path(xdg);
  if (const char* home = ::getenv("HOME"); home != nullptr && home[0] == '/')
    return fs::path(home) / ".local" / "share";
  return fail("no data directory: neither XDG_DATA_HOME nor HOME is set");
}

Result<fs::path> config_home() {
  if (const char* xdg = ::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
    return fs::path(xdg);
  if (const char* home = ::getenv("HOME"); home != nullptr && home[0] == '/')
    return fs::path(home) / ".config";
  return fail("no config directory: neither XDG_CONFIG_HOME nor HOME is set");
}

Result<fs::path> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return fail(fmt::format("cannot find the running executable: {}", errno_text(ec.value())));
  return exe;
}

}  // namespace qz::platform

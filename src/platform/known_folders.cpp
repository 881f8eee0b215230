#include "platform/known_folders.h"

#include <stdlib.h>

#include <fmt/format.h>

#include <system_error>

#include "base/errno_text.h"

namespace qz::platform {

namespace fs = std::filesystem;

namespace {

// The base directory the XDG variable `variable` names when it holds an absolute path, else
// `under_home` in $HOME; `what` names it in the failure.
Result<fs::path> xdg_base_dir(const char* variable, const fs::path& under_home, const char* what) {
  if (const char* xdg = ::getenv(variable); xdg != nullptr && xdg[0] == '/')
    return fs::path(xdg);
  if (const char* home = ::getenv("HOME"); home != nullptr && home[0] == '/')
    return fs::path(home) / under_home;
  return fail(fmt::format("no {} directory: neither {} nor HOME is set", what, variable));
}

}  // namespace

Result<fs::path> data_home() {
  return xdg_base_dir("XDG_DATA_HOME", fs::path(".local") / "share", "data");
}

Result<fs::path> config_home() {
  return xdg_base_dir("XDG_CONFIG_HOME", ".config", "config");
}

Result<fs::path> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return fail(fmt::format("cannot find the running executable: {}", errno_text(ec.value())));
  return exe;
}

}  // namespace qz::platform

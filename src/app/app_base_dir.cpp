#include "app/app_base_dir.h"

#include <cstdlib>
#include <system_error>

namespace qz::app {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/')
    return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data_dir() {
  if (auto data_home = absolute_env("XDG_DATA_HOME"))
    return data_home;
  if (auto home = absolute_env("HOME"))
    return *home / ".local" / "share";
  return std::nullopt;
}

std::filesystem::path choose_base_dir(const std::optional<std::filesystem::path>& executable,
                                      const std::optional<std::filesystem::path>& local_data,
                                      std::string_view bundle_identifier) {
  if (executable && executable->has_parent_path())
    return executable->parent_path();
  if (local_data)
    return *local_data / bundle_identifier;
  return "data";
}

std::filesystem::path app_base_dir(std::string_view bundle_identifier) {
  return choose_base_dir(executable_path(), local_app_data_dir(), bundle_identifier);
}

}  // namespace qz::app

#include "app/app_base_dir.h"

#include "platform/known_folders.h"

namespace qz::app {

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
  auto optional = [](Result<std::filesystem::path> r) {
    return r ? std::optional(std::move(*r)) : std::nullopt;
  };
  return choose_base_dir(optional(platform::executable_path()), optional(platform::data_home()),
                         bundle_identifier);
}

}  // namespace qz::app

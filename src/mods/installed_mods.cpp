#include "mods/installed_mods.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/safe_path.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "gamefiles/root_dir.h"

namespace qz::mods {

namespace fs = std::filesystem;

fs::path mods_dir(const fs::path& base_dir) {
  fs::path dir = base_dir / kModsDirName;
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir;
}

std::vector<ModListEntry> scan_mods_dir(const fs::path& dir) {
  auto root = gamefiles::RootDir::open(dir);
  if (!root)
    return {};
  auto entries = root->list("");
  if (!entries)
    return {};
  // Each entry with its sort key.
  std::vector<std::pair<std::string, ModListEntry>> listed;
  for (gamefiles::DirEntry& entry : *entries) {
    std::string_view name = entry.name;
    if (!utf8::validate(name))
      continue;
    ModListEntry mod;
    if (name.ends_with(kDisabledSuffix))
      mod = {std::string(name.substr(0, name.size() - kDisabledSuffix.size())), false};
    else if (name.ends_with(kEnabledSuffix))
      mod = {std::string(name.substr(0, name.size() - kEnabledSuffix.size())), true};
    else
      continue;
    std::string key = unicode::to_lower(mod.name);
    listed.emplace_back(std::move(key), std::move(mod));
  }
  std::ranges::stable_sort(listed, {}, &std::pair<std::string, ModListEntry>::first);
  std::vector<ModListEntry> out;
  out.reserve(listed.size());
  for (auto& [key, mod] : listed)
    out.push_back(std::move(mod));
  return out;
}

Result<void> set_mod_enabled(const fs::path& dir, std::string_view name, bool enabled) {
  auto failure = [&](std::string_view cause) {
    return fail(
        fmt::format("Failed to {} mod '{}': {}", enabled ? "enable" : "disable", name, cause));
  };
  const std::string enabled_name = std::string(name) + std::string(kEnabledSuffix);
  const std::string disabled_name = std::string(name) + std::string(kDisabledSuffix);
  for (const std::string& file : {enabled_name, disabled_name}) {
    if (auto safe = check_file_name(file, Backslash::kNameChar); !safe)
      return failure(safe.error());
  }
  const std::string& from = enabled ? disabled_name : enabled_name;
  const std::string& to = enabled ? enabled_name : disabled_name;
  auto root = gamefiles::RootDir::open(dir);
  if (!root || !root->stat(from))
    return {};
  if (auto moved = root->rename(from, to); !moved)
    return failure(moved.error().text);
  return {};
}

}  // namespace qz::mods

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

std::optional<ModListEntry> mod_of_file_name(std::string_view file_name) {
  if (file_name.ends_with(kDisabledSuffix))
    return ModListEntry{std::string(file_name.substr(0, file_name.size() - kDisabledSuffix.size())),
                        false};
  if (file_name.ends_with(kEnabledSuffix))
    return ModListEntry{std::string(file_name.substr(0, file_name.size() - kEnabledSuffix.size())),
                        true};
  return std::nullopt;
}

bool is_mod_archive_name(std::string_view file_name) {
  std::optional<ModListEntry> mod = mod_of_file_name(file_name);
  return mod && mod->enabled && !mod->name.empty();
}

std::vector<std::string> list_mod_archives(const gamefiles::RootDir& dir) {
  std::vector<std::string> out;
  auto entries = dir.list("");
  if (!entries)
    return out;
  for (gamefiles::DirEntry& entry : *entries) {
    if (is_mod_archive_name(entry.name))
      out.push_back(std::move(entry.name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> list_mod_archives(const fs::path& dir) {
  auto root = gamefiles::RootDir::open(dir);
  if (!root)
    return {};
  return list_mod_archives(*root);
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
    std::optional<ModListEntry> mod = mod_of_file_name(name);
    if (!mod)
      continue;
    std::string key = unicode::to_lower(mod->name);
    listed.emplace_back(std::move(key), std::move(*mod));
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

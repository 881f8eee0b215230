#include "gamefiles/path_rules.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"

namespace qz::gamefiles {
namespace {

// A pattern: a literal path, or (`subtree`) every path below `prefix` + '/'.
struct Pattern {
  std::string_view prefix;
  bool subtree;
};

constexpr bool matches(const Pattern& pattern, std::string_view path) {
  if (!pattern.subtree)
    return path == pattern.prefix;
  return path.size() > pattern.prefix.size() && path.starts_with(pattern.prefix) &&
         path[pattern.prefix.size()] == '/';
}

constexpr std::array<Pattern, 7> kUserFiles = {{
    {"settings/settings.toml", false},
    {"settings/hotkeys.txt", false},
    {"settings/hotkeys.toml", false},
    {"settings/registry.json", false},
    {"settings/quor_shim.log", false},
    {"settings/traces", true},
    {"screenshot", true},
}};

struct ModdableRow {
  Pattern pattern;
  bool needs_model_extension;
  ModdableKind kind;
};

constexpr std::array<ModdableRow, 6> kModdable = {{
    {{"data/ui", true}, false, ModdableKind::kData},
    {{"data/loading", true}, false, ModdableKind::kData},
    {{"data/models", true}, true, ModdableKind::kData},
    {{"data/maps", true}, true, ModdableKind::kData},
    {{"sound", true}, false, ModdableKind::kAudio},
    {{"bgm", true}, false, ModdableKind::kAudio},
}};

constexpr std::array<Pattern, 2> kProtectedRoots = {{{"data", true}, {"script", true}}};

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool is_lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || is_digit(c);
}

}  // namespace

std::string normalize_rule_path(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return unicode::to_lower(out);
}

bool has_model_extension(std::string_view path) {
  if (path.size() < 4)
    return false;
  std::string_view tail = path.substr(path.size() - 4);
  return tail[0] == '.' && std::string_view("obvf").find(tail[1]) != std::string_view::npos &&
         is_lower_or_digit(tail[2]) && is_digit(tail[3]);
}

bool is_user_file(const RulePath& path) {
  return std::any_of(kUserFiles.begin(), kUserFiles.end(),
                     [&](const Pattern& p) { return matches(p, path.text()); });
}

ModdableKind moddable_rule_for(const RulePath& path) {
  for (const ModdableRow& row : kModdable) {
    if (matches(row.pattern, path.text()) &&
        (!row.needs_model_extension || has_model_extension(path.text())))
      return row.kind;
  }
  return ModdableKind::kNotModdable;
}

bool is_protected_file(const RulePath& path) {
  if (is_user_file(path) || moddable_rule_for(path) != ModdableKind::kNotModdable)
    return false;
  return std::any_of(kProtectedRoots.begin(), kProtectedRoots.end(),
                     [&](const Pattern& p) { return matches(p, path.text()); });
}

}  // namespace qz::gamefiles

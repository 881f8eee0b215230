// Fuzzes the checks and rules that every path from a manifest, an archive or a directory walk
// meets: arbitrary bytes never crash them; the rules agree with each other and with the
// expression they stand in for; the ASCII shortcut of the normalisation equals ICU; an accepted
// manifest path, layer path or blob name joined under a root never leaves it; refusal texts are
// printable UTF-8.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>

#include "base/safe_path.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "gamefiles/names.h"
#include "gamefiles/path_rules.h"

namespace {

namespace fs = std::filesystem;
namespace gf = qz::gamefiles;

void require(bool condition) {
  if (!condition)
    std::abort();
}

// `rel` joined under a root stays below it, lexically (the file layer sees to links).
void require_beneath(std::string_view rel) {
  const fs::path root = "/game/root";
  const std::string joined = (root / fs::path(rel)).lexically_normal().string();
  require(joined.starts_with("/game/root/") && joined.size() > root.string().size() + 1);
}

void check_rules(std::string_view input) {
  const gf::RulePath path(input);
  const std::string_view normalized = path.text();
  require(normalized.find('\\') == std::string_view::npos);
  if (qz::utf8::validate(input)) {
    std::string expected(input);
    std::replace(expected.begin(), expected.end(), '\\', '/');
    require(normalized == qz::unicode::to_lower(expected));
  }

  const bool user = gf::is_user_file(path);
  const gf::ModdableKind kind = gf::moddable_rule_for(path);
  const bool protected_file = gf::is_protected_file(path);
  require(user == gf::is_user_file(input) && kind == gf::moddable_rule_for(input) &&
          protected_file == gf::is_protected_file(input));
  require(!(user && kind != gf::ModdableKind::kNotModdable));
  require(!(protected_file && (user || kind != gf::ModdableKind::kNotModdable)));

  static const std::regex kModelExtension(R"(\.[obvf][a-z0-9][0-9]$)", std::regex::optimize);
  require(gf::has_model_extension(normalized) ==
          std::regex_search(normalized.begin(), normalized.end(), kModelExtension));
}

void check_names(std::string_view input) {
  if (qz::Result<std::string> disk = gf::manifest_disk_path(input)) {
    require(disk->find('\\') == std::string::npos && disk->find('\0') == std::string::npos);
    require(disk->size() == input.size());
    require_beneath(*disk);
  } else {
    require(qz::utf8::validate(disk.error()).has_value());
  }
  if (qz::check_relative_path(input, qz::Backslash::kNameChar))
    require_beneath(input);
  if (qz::Result<void> blob = gf::check_blob_name(input)) {
    require(!input.empty() && input.size() <= gf::kMaxBlobNameLength);
    require((fs::path("/vault") / fs::path(input)).parent_path() == "/vault");
    require_beneath(input);
  } else {
    require(qz::utf8::validate(blob.error()).has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_rules(input);
  check_names(input);
  return 0;
}

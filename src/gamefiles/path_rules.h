// The rules that sort a game-relative path into the player's own files, moddable files (audio
// or not) and protected files. Patching, verification, cleaning, mod application, the virtual
// file map, the edited-files scan and packaging all ask these, so they must agree everywhere.
//
// A path is tested in its normalised form: every '\' made '/', then lower-cased with full
// Unicode case mapping; nothing else changes (no trimming, no collapsing of "//", no removal of
// a leading '/' or of "./"). A pattern "prefix/**" matches prefix + '/' + anything (nothing
// included), never the bare prefix; any other pattern matches only the identical path.
//
// Threads: pure functions over constant tables; any thread may call them at any time. They run
// once or more for every file of every run, so each call normalises once and allocates at most
// the normalised copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz::gamefiles {

// Whether a moddable path's files are sanitised as audio; the numbers are what callers store
// and compare (2: not moddable at all).
enum class ModdableKind : uint8_t {
  kData = 0,
  kAudio = 1,
  kNotModdable = 2,
};

// The normalised form of `path` (any bytes; for UTF-8 text the result equals ICU's full
// lower-casing in the root locale).
std::string normalize_rule_path(std::string_view path);

// A path normalised once, for callers that ask more than one rule about it.
class RulePath {
 public:
  explicit RulePath(std::string_view path) : text_(normalize_rule_path(path)) {}
  std::string_view text() const { return text_; }

 private:
  std::string text_;
};

// The player's own files: "settings/settings.toml", "settings/hotkeys.txt",
// "settings/hotkeys.toml", "settings/registry.json", "settings/quor_shim.log",
// "settings/traces/**", "screenshot/**". The patch run never replaces, verifies or deletes them.
bool is_user_file(const RulePath& path);
inline bool is_user_file(std::string_view path) {
  return is_user_file(RulePath(path));
}

// The first matching row of the moddable whitelist, in order: "data/ui/**" and
// "data/loading/**" (kData), "data/models/**" and "data/maps/**" when the path ends in a
// model extension (kData), "sound/**" and "bgm/**" (kAudio); else kNotModdable.
ModdableKind moddable_rule_for(const RulePath& path);
inline ModdableKind moddable_rule_for(std::string_view path) {
  return moddable_rule_for(RulePath(path));
}

// Under "data/**" or "script/**", and neither a user file nor moddable: the game's core files,
// which on a virtualised channel are served from the vault and must not lie in the game
// directory.
bool is_protected_file(const RulePath& path);
inline bool is_protected_file(std::string_view path) {
  return is_protected_file(RulePath(path));
}

// The model extension of rows 3 and 4, the expression "\.[obvf][a-z0-9][0-9]$" searched in the
// normalised path: its last four bytes are '.', one of "obvf", a lower-case ASCII letter or digit,
// and a digit.
bool has_model_extension(std::string_view normalized);

}  // namespace qz::gamefiles

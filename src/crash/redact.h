// Redaction of every text that a crash report takes from a dump: token-like texts, user path
// segments, and the player's user and host names.
//
// Matching ignores case by lower-casing each character on its own with Unicode's full mapping
// (no context, the same for texts and needles), and a match replaces the characters of the
// text it came from, so a character whose lower-case form has another length ("İ", the Kelvin
// sign) never stops a name from being found.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qz::crash {

// A lower-case needle and the text that replaces each of its occurrences.
struct RedactionPair {
  std::string needle;
  std::string replacement;
};

// The pair for the value of an environment variable: `value` lower-cased as `redact_text`
// lower-cases texts, and `replacement` ("<user>" or "<host>").
RedactionPair make_redaction_pair(std::string_view value, std::string_view replacement);

// `text` redacted; the result is valid UTF-8 (bytes of `text` that are no UTF-8 become U+FFFD
// first). In order:
// 1. When a piece between separators (space, '"', '=', '.') is at least 16 bytes long and begins
//    with "eyJ", the result is "<redacted token>".
// 2. A path segment after "users" (in any case) between two slashes or backslashes becomes
//    "<user>": C:\Users\Alice\x gives C:\Users\<user>\x.
// 3. For each pair in order, every occurrence of its needle, found left to right without
//    overlap, becomes the pair's replacement. An empty needle matches nothing.
std::string redact_text(std::string_view text, std::span<const RedactionPair> pairs);

}  // namespace qz::crash

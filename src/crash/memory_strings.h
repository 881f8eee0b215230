// Texts found in crash-dump memory: whether the bytes at an address start a text (in UTF-16,
// ASCII or the Korean code page), the test that tells a real text from noise that happens to
// decode, and the UTF-16 byte form of a text for searching memory.
//
// Every function here reads only the bytes it is given and never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::crash {

// A text that starts at an address.
struct StringCandidate {
  std::string text;           // UTF-8
  std::string_view encoding;  // "utf16", "ascii" or "cp949"
  size_t consumed = 0;        // bytes from the start up to and including the terminating NUL
                              // (two bytes for UTF-16)
  friend bool operator==(const StringCandidate&, const StringCandidate&) = default;
};

inline constexpr std::string_view kUtf16Label = "utf16";
inline constexpr std::string_view kAsciiLabel = "ascii";
inline constexpr std::string_view kCp949Label = "cp949";

// Whether `bytes` (the bytes available from an address, up to a limit the caller sets) start
// a NUL-terminated text. UTF-16 is tried first: units of tab, 0x20-0x7E, 0x3000-0x9FFF or
// 0xAC00-0xD7A3 up to a 0 unit, at least 4 of them. Then single bytes: tab, 0x20-0x7E and
// 0x81-0xFF up to a NUL, at least 4, holding a byte above 0x80 or an ASCII letter or digit;
// plain ASCII is "ascii", anything else is decoded as EUC-KR (or the UTF-8 or UTF-16 its
// byte-order mark names) and labelled "cp949". Either way the text must be plausible.
std::optional<StringCandidate> decode_string_candidate(std::span<const uint8_t> bytes);

// Whether `text` (UTF-8) looks like a real text: at least 4 characters, all of them tab,
// printable ASCII, CJK symbols (U+3000-U+303F), Hangul compatibility jamo, Hangul syllables or
// half- and full-width forms (U+FF00-U+FFEF); at least half of them word characters (ASCII
// letters and digits, Hangul); at least 3 distinct ones; none more frequent than 60 %; and no
// Hangul character without a Hangul neighbour next to an ASCII letter or digit.
bool is_plausible_text(std::string_view text);

// The UTF-16 units of `text` (a surrogate pair above U+FFFF), each as two bytes, low byte first.
// A sequence that is no valid UTF-8 counts as U+FFFD.
std::vector<uint8_t> utf16le_bytes(std::string_view text);

// The text of a candidate whose label and length are known: `bytes` are the candidate's bytes
// without the terminator. Used by the span scanner, which finds the candidates without decoding.
std::string decode_utf16_candidate_text(std::span<const uint8_t> bytes);
std::optional<std::string> decode_single_byte_candidate_text(std::span<const uint8_t> bytes,
                                                             bool ascii);

}  // namespace qz::crash

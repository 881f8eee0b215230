// The game's crash-info block: a 716-byte record the game's shim keeps in the game's memory,
// naming the shim and game builds, the launch time and the last debug output and assertion. Its
// 16-byte magic "QUOR_CRASH_INFO1" stands in clear; bytes 16 to 715 are scrambled with a 32-byte
// key shared with the shim (each byte XORed with key[(offset - 16) mod 32]).
//
// Layout after descrambling, little-endian: version (uint32 at 16, valid 1 to 16), a uint32 at 20
// (valid up to 2864, not reported), flags (uint32 at 24), text slots shim_version (32 at 32),
// shim_git (48 at 64), build_id (48 at 112), game_sha1 (48 at 160), shim_sha1 (48 at 208), the
// launch time (uint64 at 256), text slots last_debug_string (160 at 264) and last_assert (160 at
// 424), the hook bit mask (uint32 at 584) and the text slot extra (128 at 588).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/scrambled.h"

namespace qz::crash {

inline constexpr size_t kCrashInfoBlockSize = 716;
inline constexpr std::string_view kCrashInfoMagic = "QUOR_CRASH_INFO1";

// The reported fields of one block. Every text is valid UTF-8, possibly empty.
struct CrashInfo {
  uint32_t version = 0;
  uint32_t flags = 0;
  std::string shim_version;
  std::string shim_git;
  std::string build_id;
  std::string game_sha1;
  std::string shim_sha1;
  uint64_t launch_unix = 0;
  std::string last_debug_string;
  std::string last_assert;
  uint32_t hook_bitmask = 0;
  std::string extra;
  bool operator==(const CrashInfo&) const = default;
};

// The key this launcher was built with (the setting QZ_CRASH_INFO_KEY), still scrambled.
Scrambled built_in_crash_info_key();

// The block in `bytes`, which start at a match of the magic, descrambled with `key`; none when
// the magic differs, the version lies outside 1 to 16 or the uint32 at 20 exceeds 2864. A text
// slot runs to its first NUL or its end; bytes that are no UTF-8 become U+FFFD and white space
// (Unicode's White_Space) is trimmed from both ends. Texts are as read: the caller redacts.
std::optional<CrashInfo> read_crash_info_block(std::span<const uint8_t, kCrashInfoBlockSize> bytes,
                                               std::span<const uint8_t, 32> key);

}  // namespace qz::crash

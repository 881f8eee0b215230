#include "crash/crash_info.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/unicode.h"
#include "base/utf8.h"
#include "crash/dump_bytes.h"
#include "crash/scrambled_settings.h"  // generated when configuring (src/crash/CMakeLists.txt)

namespace qz::crash {
namespace {

constexpr uint32_t kMaxVersion = 16;
constexpr uint32_t kMaxBound = 2864;

using Block = std::array<uint8_t, kCrashInfoBlockSize>;

std::string text_slot(const Block& block, size_t offset, size_t size) {
  const auto begin = block.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto end = std::find(begin, begin + static_cast<std::ptrdiff_t>(size), uint8_t{0});
  const std::string valid = utf8::to_valid_lossy(
      std::string_view(reinterpret_cast<const char*>(&*begin), static_cast<size_t>(end - begin)));
  return std::string(unicode::trim(valid));
}

}  // namespace

Scrambled built_in_crash_info_key() {
  return Scrambled(built_in::kCrashInfoKey);
}

std::optional<CrashInfo> read_crash_info_block(std::span<const uint8_t, kCrashInfoBlockSize> bytes,
                                               std::span<const uint8_t, 32> key) {
  if (std::memcmp(bytes.data(), kCrashInfoMagic.data(), kCrashInfoMagic.size()) != 0)
    return std::nullopt;
  Block block;
  std::copy(bytes.begin(), bytes.end(), block.begin());
  for (size_t i = kCrashInfoMagic.size(); i < block.size(); ++i)
    block[i] ^= key[(i - kCrashInfoMagic.size()) % key.size()];
  CrashInfo info;
  info.version = read_le<uint32_t>(block, 16);
  const uint32_t bound = read_le<uint32_t>(block, 20);
  info.flags = read_le<uint32_t>(block, 24);
  info.launch_unix = read_le<uint64_t>(block, 256);
  info.hook_bitmask = read_le<uint32_t>(block, 584);
  if (info.version < 1 || info.version > kMaxVersion || bound > kMaxBound)
    return std::nullopt;
  info.shim_version = text_slot(block, 32, 32);
  info.shim_git = text_slot(block, 64, 48);
  info.build_id = text_slot(block, 112, 48);
  info.game_sha1 = text_slot(block, 160, 48);
  info.shim_sha1 = text_slot(block, 208, 48);
  info.last_debug_string = text_slot(block, 264, 160);
  info.last_assert = text_slot(block, 424, 160);
  info.extra = text_slot(block, 588, 128);
  return info;
}

}  // namespace qz::crash

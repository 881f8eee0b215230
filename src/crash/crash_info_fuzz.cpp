// The crash-info block reader over any 716 bytes, under the 32-byte key that follows them (zeros
// when the input ends before). Every text it reports is valid UTF-8 without white space at either
// end and no longer than its slot allows, and the scan over the same bytes reports the same block,
// its two redacted texts redacted.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "crash/crash_info.h"
#include "crash/crash_info_scan.h"

namespace {

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

void check_text(const std::string& text, size_t slot) {
  // A slot byte becomes at most the 3 bytes of U+FFFD.
  if (!qz::utf8::validate(text) || text.size() > 3 * slot)
    std::abort();
  if (!text.empty() && (is_ascii_space(text.front()) || is_ascii_space(text.back())))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qz::crash::kCrashInfoBlockSize;
  if (size < kCrashInfoBlockSize)
    return 0;
  uint8_t key[32] = {};
  for (size_t i = 0; i < 32 && kCrashInfoBlockSize + i < size; ++i)
    key[i] = data[kCrashInfoBlockSize + i];
  const std::vector<uint8_t> block(data, data + kCrashInfoBlockSize);  // exactly 716 bytes
  const std::optional<qz::crash::CrashInfo> info = qz::crash::read_crash_info_block(
      std::span<const uint8_t, kCrashInfoBlockSize>(block.data(), kCrashInfoBlockSize), key);
  if (info) {
    if (info->version < 1 || info->version > 16)
      std::abort();
    check_text(info->shim_version, 32);
    check_text(info->shim_git, 48);
    check_text(info->build_id, 48);
    check_text(info->game_sha1, 48);
    check_text(info->shim_sha1, 48);
    check_text(info->last_debug_string, 160);
    check_text(info->last_assert, 160);
    check_text(info->extra, 128);
  }
  const qz::crash::DumpMemory memory({{0x1000, block}});
  qz::crash::CrashInfoRegions regions;
  regions.stacks.push_back({0x1000, 0x1000 + kCrashInfoBlockSize, "stack of thread 1"});
  const std::vector<qz::crash::Breadcrumb> found = qz::crash::scan_crash_info_blocks(
      regions, memory, {}, qz::Scrambled::of(std::string(key, key + 32)));
  if (found.size() != (info ? 1u : 0u))
    std::abort();
  if (info) {
    qz::crash::CrashInfo redacted = *info;
    redacted.last_debug_string = qz::crash::redact_text(info->last_debug_string, {});
    redacted.last_assert = qz::crash::redact_text(info->last_assert, {});
    if (found[0].info != redacted)
      std::abort();
  }
  return 0;
}

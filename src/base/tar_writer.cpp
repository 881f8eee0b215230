/*
 * Turns each file into 512-byte blocks and pushes them straight to the sink, keeping nothing
 * between calls but the sink itself. An append checks path and size first, then sends a long-name
 * entry if the path needs one, then the file's header, content and padding. The first sink failure
 * ends the call, and blocks sent before it stay sent. finish() goes after the last append, since
 * its zero blocks mark the end.
 */
#include "base/tar_writer.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <string>

#include "base/tar_header.h"

namespace qz::tar {

namespace {

using Block = std::array<uint8_t, kBlockSize>;

constexpr uint64_t kMaxSize = (UINT64_C(1) << 33) - 1;  // 11 octal digits
constexpr std::string_view kLongLinkName = "././@LongLink";
// The explicit length keeps the final NUL, which a conversion from the bare literal would drop.
constexpr std::string_view kGnuMagicVersion("ustar  \0", 8);
constexpr std::array<uint8_t, 2 * kBlockSize> kEndBlocks{};

void put(Block& block, size_t offset, std::string_view bytes) {
  std::memcpy(block.data() + offset, bytes.data(), bytes.size());
}

// `value` in octal, zero-padded to fill the field but its last byte, which stays NUL.
void put_octal(Block& block, Field field, uint64_t value) {
  // The width is only a minimum: a value with too many digits would run into the next field, which
  // kMaxSize prevents for sizes. Size 5 in a 12-byte field becomes "00000000005".
  put(block, field.offset, fmt::format("{:0{}o}", value, field.length - 1));
}

Block header(std::string_view name, char type, uint64_t size, bool octal_owner) {
  Block block{};
  put(block, kName.offset, name);
  put(block, kMode.offset, "0000644");
  if (octal_owner) {
    put_octal(block, kUid, 0);
    put_octal(block, kGid, 0);
  }
  put_octal(block, kSize, size);
  put_octal(block, kMtime, 0);
  block[kTypeFlag] = static_cast<uint8_t>(type);
  put(block, kMagicVersion.offset, kGnuMagicVersion);
  // Must follow the other fields, since the sum covers them.
  put_octal(block, kChecksum, unsigned_checksum(block));
  return block;
}

Result<void> check_path(std::string_view path) {
  if (path.empty())
    return fail("the path is empty");
  if (path.front() == '/' || path.front() == '\\')
    return fail("the path is absolute");
  if (path.find('\0') != std::string_view::npos)
    return fail("the path contains a NUL byte");
  size_t start = 0;
  // "data/.." gives "data" at 0 and ".." at 5. With "data/" the start reaches the size, and the
  // empty last component passes.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos)
      end = path.size();
    if (path.substr(start, end - start) == "..")
      return fail("the path has a '..' component");
    start = end + 1;
  }
  return {};
}

}  // namespace

Result<void> Writer::append_file(std::string_view path, std::span<const uint8_t> content) {
  if (auto checked = check_path(path); !checked)
    return checked;
  if (content.size() > kMaxSize)
    return fail(fmt::format("{} bytes do not fit a tar header", content.size()));

  auto write_padded = [this](std::span<const uint8_t> bytes) -> Result<void> {
    if (auto written = sink_(bytes); !written)
      return written;
    size_t pad = padded_size(bytes.size()) - bytes.size();
    return pad == 0 ? Result<void>{} : sink_(std::span(kEndBlocks).first(pad));
  };

  std::string_view name = path;
  if (path.size() > kName.length) {
    std::string long_name(path);
    long_name.push_back('\0');
    Block long_header = header(kLongLinkName, 'L', long_name.size(), /*octal_owner=*/true);
    if (auto written = sink_(long_header); !written)
      return written;
    auto name_bytes =
        std::span(reinterpret_cast<const uint8_t*>(long_name.data()), long_name.size());
    if (auto written = write_padded(name_bytes); !written)
      return written;
    // Cut before a UTF-8 continuation byte, so the field holds whole characters.
    size_t cut = kName.length;
    // path[cut] is the first byte left out. With 98 ASCII bytes and then a 3-byte character, bytes
    // 100 and 99 are continuation bytes, so the cut ends at 98.
    while (cut > 0 && (static_cast<uint8_t>(path[cut]) & 0xC0) == 0x80)
      --cut;
    name = path.substr(0, cut);
  }
  Block file_header = header(name, '\0', content.size(), /*octal_owner=*/false);
  if (auto written = sink_(file_header); !written)
    return written;
  return write_padded(content);
}

Result<void> Writer::finish() {
  return sink_(kEndBlocks);
}

}  // namespace qz::tar

/*
 * Packs a second start into a header and a body of length-prefixed fields, and reads them back.
 * Header and body are decoded by separate calls, so a receiver can refuse an oversized message
 * before it reads the body. The encoder adds up the body size first and builds nothing when it is
 * over the cap. The decoder consumes the body from the front and accepts it only when it is used
 * up exactly.
 */
#include "platform/instance_message.h"

#include <fmt/format.h>

#include <cstring>

#include "base/utf8.h"

namespace qz::platform {
namespace {

// Lowest byte first, whatever the host's order: 262 (0x106) becomes 06 01 00 00.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t get_u32(const uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would reach
  // the sign bit.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Reads length-prefixed items off the front of a body.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool u32(uint32_t& v) {
    if (bytes_.size() < 4)
      return false;
    v = get_u32(bytes_.data());
    bytes_ = bytes_.subspan(4);
    return true;
  }
  bool text(std::string& out) {
    uint32_t len;
    // The prefix is already consumed here, so the length is compared with the bytes that follow
    // it.
    if (!u32(len) || len > bytes_.size())
      return false;
    std::string_view raw(reinterpret_cast<const char*>(bytes_.data()), len);
    bytes_ = bytes_.subspan(len);
    if (raw.find('\0') != std::string_view::npos)
      return false;
    out = utf8::to_valid_lossy(raw);
    return true;
  }
  size_t left() const { return bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
};

}  // namespace

Result<std::string> encode_second_start(const SecondStart& start) {
  // Argument count, directory length, directory. With "/" and one argument of 10 bytes the body is
  // 4 + 4 + 1 + 4 + 10 = 23. The cap on this sum also ensures that the 32-bit casts below lose
  // nothing.
  size_t body = 4 + 4 + start.cwd.size();
  for (const std::string& a : start.args)
    body += 4 + a.size();
  if (body > kMaxInstanceBody)
    return fail(fmt::format("the command line is too long to hand over ({} bytes, at most {})",
                            body, kMaxInstanceBody));
  std::string out(kInstanceMagic);
  out.reserve(kInstanceHeaderBytes + body);
  put_u32(out, static_cast<uint32_t>(body));
  put_u32(out, static_cast<uint32_t>(start.args.size()));
  put_u32(out, static_cast<uint32_t>(start.cwd.size()));
  out += start.cwd;
  for (const std::string& a : start.args) {
    put_u32(out, static_cast<uint32_t>(a.size()));
    out += a;
  }
  return out;
}

Result<uint32_t> decode_instance_header(std::span<const uint8_t, kInstanceHeaderBytes> header) {
  if (std::memcmp(header.data(), kInstanceMagic.data(), kInstanceMagic.size()) != 0)
    return fail("not a second-start message");
  uint32_t len = get_u32(header.data() + 4);
  if (len > kMaxInstanceBody)
    return fail(fmt::format("message of {} bytes, at most {}", len, kMaxInstanceBody));
  return len;
}

Result<SecondStart> decode_second_start(std::span<const uint8_t> body) {
  Reader in(body);
  SecondStart out;
  uint32_t count;
  if (!in.u32(count) || !in.text(out.cwd))
    return fail("malformed second-start message");
  // Every argument takes at least its 4-byte length, which bounds what a count may claim.
  if (count > in.left() / 4)
    return fail("malformed second-start message");
  out.args.resize(count);
  for (std::string& a : out.args) {
    if (!in.text(a))
      return fail("malformed second-start message");
  }
  if (in.left() != 0)
    return fail("malformed second-start message");
  return out;
}

}  // namespace qz::platform

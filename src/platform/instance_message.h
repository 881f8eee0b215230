// The message a second start sends to the running launcher: its working directory and its
// arguments. The wire format is in docs/single-instance.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qz::platform {

// What a second start hands over.
struct SecondStart {
  std::vector<std::string> args;  // the command line, program path first
  std::string cwd;                // the working directory; empty when it could not be had
  bool operator==(const SecondStart&) const = default;
};

inline constexpr std::string_view kInstanceMagic = "QZSI";
inline constexpr size_t kInstanceHeaderBytes = 8;  // magic, then the body length (u32 LE)
inline constexpr uint32_t kMaxInstanceBody = 256 * 1024;
// The one byte the running launcher answers once it has taken a message.
inline constexpr uint8_t kInstanceAck = 0x06;

// The whole message (header and body). Fails with
// "the command line is too long to hand over ({} bytes, at most {})".
Result<std::string> encode_second_start(const SecondStart& start);

// The body length that a header announces. Fails when the magic is wrong or the length is
// above kMaxInstanceBody.
Result<uint32_t> decode_instance_header(std::span<const uint8_t, kInstanceHeaderBytes> header);

// The body read back. Texts with invalid UTF-8 are repaired (each invalid sequence becomes
// U+FFFD) so the receiver only ever sees valid text; a NUL byte, a count that does not match
// the bytes, or bytes left over make the message malformed.
Result<SecondStart> decode_second_start(std::span<const uint8_t> body);

}  // namespace qz::platform

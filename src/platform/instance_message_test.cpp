/*
 * Tests the message by encoding and decoding it, and by feeding the decoders bytes put together by
 * hand. The split helper plays the receiver: it reads the header, then passes on the rest as the
 * body. Malformed bodies are built from le32 pieces, so each can break a single rule of the
 * format.
 */
#include "platform/instance_message.h"

#include <gtest/gtest.h>

namespace qz::platform {
namespace {

// The span only borrows, so the string behind it must outlive its use.
std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Copies the number as it lies in memory, which matches the wire order on a little-endian host.
std::string le32(uint32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

// Splits a whole message into the length its header gives and its body.
std::pair<uint32_t, std::string> split(const std::string& message) {
  std::span<const uint8_t, kInstanceHeaderBytes> header(
      bytes(message).first<kInstanceHeaderBytes>());
  Result<uint32_t> len = decode_instance_header(header);
  // An ASSERT cannot be used in a function that returns a value, so a failure is recorded and the
  // length falls back to 0.
  EXPECT_TRUE(len) << len.error();
  return {len.value_or(0), message.substr(kInstanceHeaderBytes)};
}

TEST(InstanceMessage, RoundTrips) {
  const SecondStart cases[] = {
      {.args = {}, .cwd = ""},
      {.args = {"/usr/bin/quor-launcher"}, .cwd = "/home/p"},
      {.args = {"/a b/launcher", "daziruda://callback?code=1&state=2", "", "\xC3\xBC"},
       .cwd = "/tmp/dir with spaces"},
  };
  for (const SecondStart& start : cases) {
    Result<std::string> message = encode_second_start(start);
    ASSERT_TRUE(message) << message.error();
    auto [len, body] = split(*message);
    EXPECT_EQ(len, body.size());
    Result<SecondStart> back = decode_second_start(bytes(body));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, start);
  }
}

TEST(InstanceMessage, InvalidUtf8IsRepairedOnReceipt) {
  // The encoder passes bytes on unchanged; the repair happens in decoding. The cut-off sequence E4
  // B8 becomes one U+FFFD (EF BF BD), not one for each byte.
  auto [len, body] = split(*encode_second_start({.args = {"a\xFF", "\xE4\xB8"}, .cwd = "\x80/"}));
  Result<SecondStart> back = decode_second_start(bytes(body));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->args, (std::vector<std::string>{"a\xEF\xBF\xBD", "\xEF\xBF\xBD"}));
  EXPECT_EQ(back->cwd, "\xEF\xBF\xBD/");
}

TEST(InstanceMessage, MalformedBodiesAreRefused) {
  // In "argument cut short" 6 bytes follow the directory, so a count of 1 passes the 6 / 4 = 1
  // bound and the argument's own length, 5 against 2 bytes left, is what fails. The NUL case gives
  // its size explicitly, as a bare literal would end at the NUL.
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"no directory", le32(0)},
      {"directory longer than the body", le32(0) + le32(10) + "abc"},
      {"more arguments than bytes", le32(1000) + le32(0)},
      {"argument cut short", le32(1) + le32(0) + le32(5) + "ab"},
      {"bytes left over", le32(0) + le32(0) + "x"},
      {"NUL in an argument", le32(1) + le32(0) + le32(3) + std::string("a\0b", 3)},
      {"count near 2^32", le32(0xFFFFFFFF) + le32(0)},
  };
  for (const auto& c : cases) {
    Result<SecondStart> r = decode_second_start(bytes(c.body));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), "malformed second-start message") << c.what;
  }
}

TEST(InstanceMessage, HeadersAreChecked) {
  auto header = [](const std::string& h) {
    return decode_instance_header(
        std::span<const uint8_t, kInstanceHeaderBytes>(bytes(h).first<kInstanceHeaderBytes>()));
  };
  // The cap itself is allowed; one byte more is not.
  EXPECT_EQ(header("QZSI" + le32(kMaxInstanceBody)).value(), kMaxInstanceBody);
  EXPECT_EQ(header("QZSI" + le32(kMaxInstanceBody + 1)).error(),
            "message of 262145 bytes, at most 262144");
  // As wide as the magic and followed by an acceptable length, so only the magic can be at fault.
  EXPECT_EQ(header("GET " + le32(4)).error(), "not a second-start message");
}

TEST(InstanceMessage, ACommandLineOverTheCapIsNotEncoded) {
  // Body: count (4), directory (4 + 1), one argument (4 + n).
  const size_t fits = kMaxInstanceBody - 13;
  EXPECT_TRUE(encode_second_start({.args = {std::string(fits, 'a')}, .cwd = "/"}));
  // 13 + 262132 = 262145, one over the cap.
  Result<std::string> r = encode_second_start({.args = {std::string(fits + 1, 'a')}, .cwd = "/"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the command line is too long to hand over (262145 bytes, at most 262144)");
}

}  // namespace
}  // namespace qz::platform

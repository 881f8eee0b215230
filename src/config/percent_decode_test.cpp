#include "config/percent_decode.h"

#include <gtest/gtest.h>

namespace qz::config {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(PercentDecode, DecodesValidEscapesAndKeepsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"/index.html", "/index.html"},
      {"%2E", "."},
      {"%2e%2E", ".."},
      {"a%2Fb", "a/b"},
      {"%5C", "\\"},
      {"%20x%41", " xA"},
      {"%C3%A9", "\xC3\xA9"},                // é
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},  // U+1F600
      {"%00", std::string(1, '\0')},
      // Invalid escapes stay as written.
      {"%", "%"},
      {"%4", "%4"},
      {"%G1", "%G1"},
      {"%4G", "%4G"},
      {"100%", "100%"},
      {"%%41", "%A"},
      {"%2", "%2"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(percent_decode_lossy(in), out) << in;
}

TEST(PercentDecode, RepairsInvalidUtf8WithReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"%FF", kFffd},
      {"%C3", kFffd},                                   // truncated at the end
      {"%C3x", kFffd + "x"},                            // truncated before ASCII
      {"%C0%AF", kFffd + kFffd},                        // overlong "/"
      {"%E0%80%AF", kFffd + kFffd + kFffd},             // overlong, second byte out of range
      {"%ED%A0%80", kFffd + kFffd + kFffd},             // surrogate U+D800
      {"%F4%90%80%80", kFffd + kFffd + kFffd + kFffd},  // past U+10FFFF
      {"%F0%9F%98", kFffd},                             // one maximal subpart
      {"%F0%9F%98A", kFffd + "A"},
      {"%80", kFffd},  // lone continuation
      {"a%E2%82%ACb",
       "a\xE2\x82\xAC"
       "b"},                         // valid € stays
      {"\xFF/raw", kFffd + "/raw"},  // raw bytes are repaired as well
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(percent_decode_lossy(in), out) << in;
}

}  // namespace
}  // namespace qz::config

#include "game_settings/registry_values.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/memory_registry.h"

namespace qz::game_settings {
namespace {

using platform::RawRegistryValue;
namespace reg_type = platform::reg_type;

TEST(RegistryValues, TakeTextsAndDwordsOnly) {
  struct Case {
    const char* what;
    RawRegistryValue raw;
    std::optional<RegistryValue> expected;
  };
  const Case cases[] = {
      {"text", {u"a", reg_type::kSz, std::string("a\0b\0c\0\0\0", 8)}, RegistryValue("abc")},
      {"text with two NULs",
       {u"a", reg_type::kSz, std::string("G\0o\0!\0\0\0\0\0", 10)},
       RegistryValue("Go!")},
      {"NULs inside stay",
       {u"a", reg_type::kSz, std::string("a\0\0\0b\0\0\0", 8)},
       RegistryValue(std::string("a\0b", 3))},
      {"no NUL", {u"a", reg_type::kSz, std::string("a\0b\0", 4)}, RegistryValue("ab")},
      {"an odd byte", {u"a", reg_type::kSz, std::string("a\0b", 3)}, RegistryValue("a")},
      {"empty", {u"a", reg_type::kSz, ""}, RegistryValue("")},
      {"a pair and lone surrogates",
       {u"a", reg_type::kSz, platform::utf16le_data(u"\xD83D\xDE00 \xD800 \xDC00")},
       RegistryValue("\xF0\x9F\x98\x80 \xEF\xBF\xBD \xEF\xBF\xBD")},
      {"expandable, not expanded",
       {u"a", reg_type::kExpandSz, platform::utf16le_data(u"%PATH%")},
       RegistryValue("%PATH%")},
      {"DWORD", {u"a", reg_type::kDword, std::string("\x80\x07\0\0", 4)}, RegistryValue(1920u)},
      {"DWORD high", {u"a", reg_type::kDword, "\xFF\xFF\xFF\xFF"}, RegistryValue(4294967295u)},
      {"DWORD of 3 bytes", {u"a", reg_type::kDword, std::string("\x01\0\0", 3)}, std::nullopt},
      {"DWORD of 8 bytes", {u"a", reg_type::kDword, std::string(8, '\0')}, std::nullopt},
      {"big-endian DWORD",
       {u"a", reg_type::kDwordBigEndian, std::string("\0\0\0\x01", 4)},
       std::nullopt},
      {"QWORD", {u"a", reg_type::kQword, std::string(8, '\x01')}, std::nullopt},
      {"multiple texts",
       {u"a", reg_type::kMultiSz, platform::utf16le_data(u"a\0b\0\0")},
       std::nullopt},
      {"binary", {u"a", reg_type::kBinary, "\x01\x02"}, std::nullopt},
      {"none", {u"a", reg_type::kNone, ""}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(registry_value_of(c.raw), c.expected) << c.what;
}

TEST(RegistryValues, NamesMustBeUtf16AndReplaceExactlyEqualOnes) {
  platform::MemoryRegistry registry;
  const auto root = platform::RegistryRoot::kCurrentUser;
  registry.set_dword(root, "K", "Xmog", 0);
  registry.set_text(root, "K", "Caf\xC3\xA9 \xF0\x9F\x98\x80", "ok");
  registry.set_value(root, "K", {u"Lone \xD800", reg_type::kDword, std::string(4, '\x01')});
  registry.set_value(root, "K", {u"Low \xDC00 first", reg_type::kSz, platform::utf16le_data(u"x")});
  registry.set_value(root, "K", {u"Skipped", reg_type::kQword, std::string(8, '\0')});
  registry.set_text(root, "K", "", "default");

  std::map<std::string, RegistryValue> values = {
      {"Xmog", RegistryValue(1u)}, {"xmog", RegistryValue(2u)}, {"Skipped", RegistryValue(3u)}};
  read_registry_values(*registry.open_key(root, "K"), values);
  const std::map<std::string, RegistryValue> expected = {
      {"", RegistryValue("default")}, {"Caf\xC3\xA9 \xF0\x9F\x98\x80", RegistryValue("ok")},
      {"Skipped", RegistryValue(3u)}, {"Xmog", RegistryValue(0u)},
      {"xmog", RegistryValue(2u)},
  };
  EXPECT_EQ(values, expected);
}

}  // namespace
}  // namespace qz::game_settings

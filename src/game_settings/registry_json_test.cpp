#include "game_settings/registry_json.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qz::game_settings {
namespace {

using Entries = std::map<std::string, RegistryValue>;

TEST(RegistryJson, ReadsAnObjectOfIntegersAndStrings) {
  struct Case {
    std::string text;
    Entries expected;
  };
  const Case cases[] = {
      {"{}", {}},
      {" \n{\"BGM\":0, \"Note\":\"x\"}\t\r\n", {{"BGM", 0u}, {"Note", std::string("x")}}},
      {R"({"a":-1,"b":4294967296,"c":18446744073709551615,"d":-9223372036854775808})",
       {{"a", 4294967295u}, {"b", 0u}, {"c", 4294967295u}, {"d", 0u}}},
      {R"({"a":4294967295,"b":"\u00e9\ud83d\ude00"})",
       {{"a", 4294967295u}, {"b", std::string("\xC3\xA9\xF0\x9F\x98\x80")}}},
      {R"({"Xmog":1,"Xmog":"x","a":2,"Xmog":3})", {{"Xmog", 3u}, {"a", 2u}}},
      {R"({"":1})", {{"", 1u}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(registry_json_entries(c.text), Result<Entries>(c.expected)) << c.text;
}

TEST(RegistryJson, AnyOtherValueVoidsTheFile) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"Xmog":1.5})",
       "Xmog: invalid type: floating point `1.5`, expected an integer or a string"},
      {R"({"Xmog":1.5,"Xmog":1})",
       "Xmog: invalid type: floating point `1.5`, expected an integer or a string"},
      {R"({"a":1,"b":1e2})",
       "b: invalid type: floating point `100.0`, expected an integer or a string"},
      {R"({"a":-0})", "a: invalid type: floating point `-0.0`, expected an integer or a string"},
      {R"({"a":18446744073709551616})",
       "a: invalid type: floating point `1.8446744073709552e19`, expected an integer or a string"},
      {R"({"a":-9223372036854775809})",
       "a: invalid type: floating point `-9.223372036854776e18`, expected an integer or a string"},
      {R"({"a":true})", "a: invalid type: boolean `true`, expected an integer or a string"},
      {R"({"a":null})", "a: invalid type: null, expected an integer or a string"},
      {R"({"a":[1]})", "a: invalid type: sequence, expected an integer or a string"},
      {R"({"a":{}})", "a: invalid type: map, expected an integer or a string"},
      {"[1]", "invalid type: sequence, expected a map"},
      {"\"text\"", "invalid type: string \"text\", expected a map"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"a\":\"\xFF\"}", "invalid unicode code point at line 1 column 7"},
      {R"({"a":"\ud800"})", "unexpected end of hex escape at line 1 column 12"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {std::string(100'000, '['), "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& [text, error] : cases) {
    const Result<Entries> read = registry_json_entries(text);
    ASSERT_FALSE(read) << text.substr(0, 40);
    EXPECT_EQ(read.error(), error) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace qz::game_settings

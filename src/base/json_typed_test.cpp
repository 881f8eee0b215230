/*
 * Checks the typed JSON readers from the bottom up: first the wording of values and failures, then
 * the reading of scalars, lists, maps, optionals and whole JSON values, and last the 128-bit
 * integers. Tables go through typed_outcome, which parses and reads in two steps without a
 * duplicates list, while other cases use parse_as, which joins the two. Whether the parser holds a
 * number as unsigned, signed, float or kept digits decides which branch of a reader answers, and
 * many number cases are chosen to reach one of these.
 */
#include "base/json_typed.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace qz::json {
namespace {

using nlohmann::json;

TEST(JsonMessages, NamesTheValueFound) {
  // Whole floats keep a ".0", and the rows at 1e15 and 1e16, and at 1e-5 and 1e-6, mark where
  // plain digits give way to an exponent. The combining accent U+0301 is escaped at the start of a
  // string but kept after the letter it modifies. Its literal is split because \x81 would
  // otherwise take the following a as another hex digit. The nul row gives its length, since
  // construction from a plain literal would stop before the zero byte.
  const std::vector<std::pair<json, std::string>> cases = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {5u, "integer `5`"},
      {5, "integer `5`"},
      {-3, "integer `-3`"},
      {18446744073709551615u, "integer `18446744073709551615`"},
      {1.5, "floating point `1.5`"},
      {1.0, "floating point `1.0`"},
      {-0.0, "floating point `-0.0`"},
      {0.0, "floating point `0.0`"},
      {100.0, "floating point `100.0`"},
      {0.1, "floating point `0.1`"},
      {123.456, "floating point `123.456`"},
      {1e15, "floating point `1000000000000000.0`"},
      {1e16, "floating point `1e16`"},
      {1e300, "floating point `1e300`"},
      {18446744073709551616.0, "floating point `1.8446744073709552e19`"},
      {-2.5e-7, "floating point `-2.5e-7`"},
      {1e-5, "floating point `0.00001`"},
      {1.25e-5, "floating point `0.0000125`"},
      {1e-6, "floating point `1e-6`"},
      {5e-324, "floating point `5e-324`"},
      {"abc", "string \"abc\""},
      {"", "string \"\""},
      {"q\"b\\s\n\r\t", "string \"q\\\"b\\\\s\\n\\r\\t\""},
      {std::string("nul\0", 4), "string \"nul\\0\""},
      {"esc\x1b\x7f", "string \"esc\\u{1b}\\u{7f}\""},
      {"it's \xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80",
       "string \"it's \xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"nb\xC2\xA0sp\xE2\x80\x8B", "string \"nb\\u{a0}sp\\u{200b}\""},
      {"\xCC\x81"
       "a\xCC\x81",
       "string \"\\u{301}a\xCC\x81\""},
      {"bad\xFF", "string \"bad\xEF\xBF\xBD\""},
      {json::array({1}), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& [value, text] : cases) {
    // By default dump throws on invalid UTF-8; the replace handler lets the row with \xFF be
    // printed if it fails.
    EXPECT_EQ(describe(value), text) << value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

TEST(JsonMessages, FormsTheFailureTexts) {
  // The first argument arrives already described, backticks included, and is inserted as it
  // stands; the two field messages add backticks of their own.
  EXPECT_EQ(invalid_type("null", "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(invalid_value("integer `-1`", "u64"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(invalid_length(7, "fewer elements in array"),
            "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(missing_field("sub"), "missing field `sub`");
  EXPECT_EQ(duplicate_field("name"), "duplicate field `name`");
}

// "ok" or the reader's failure text for `text` read as T.
template <class T>
std::string typed_outcome(const std::string& text) {
  auto value = parse(text);
  // The prefix keeps a syntax failure from passing for a failure of the reader.
  if (!value)
    return "parse: " + value.error();
  auto out = read<T>(*value);
  return out ? "ok" : out.error();
}

struct TypedCase {
  std::string (*reader)(const std::string&);
  std::string text;
  std::string expected;
};

TEST(JsonTyped, RefusesWrongTypesAndValuesOfEveryKind) {
  // A number of the right kind that does not fit gives "invalid value", while another kind gives
  // "invalid type". 9223372036854775808, 2^63, is held as unsigned and fails the range check of
  // the i64 reader; 18446744073709551616, 2^64, fits no 64-bit integer, becomes a float and is
  // refused by kind. 1e2 and -0 are floats to this parser as well, so even a whole number can be
  // refused. Lists and maps stop at the first bad value and return its failure text unchanged,
  // without index or key.
  const std::vector<TypedCase> cases = {
      {typed_outcome<std::string>, R"("abc")", "ok"},
      {typed_outcome<std::string>, "5", "invalid type: integer `5`, expected a string"},
      {typed_outcome<std::string>, "null", "invalid type: null, expected a string"},
      {typed_outcome<std::string>, "true", "invalid type: boolean `true`, expected a string"},
      {typed_outcome<std::string>, "1.5", "invalid type: floating point `1.5`, expected a string"},
      {typed_outcome<std::string>, "[1]", "invalid type: sequence, expected a string"},
      {typed_outcome<std::string>, "{}", "invalid type: map, expected a string"},
      {typed_outcome<bool>, "false", "ok"},
      {typed_outcome<bool>, R"("true")", "invalid type: string \"true\", expected a boolean"},
      {typed_outcome<bool>, "1", "invalid type: integer `1`, expected a boolean"},
      {typed_outcome<bool>, "null", "invalid type: null, expected a boolean"},
      {typed_outcome<uint64_t>, "0", "ok"},
      {typed_outcome<uint64_t>, "18446744073709551615", "ok"},
      {typed_outcome<uint64_t>, "-1", "invalid value: integer `-1`, expected u64"},
      {typed_outcome<uint64_t>, "-9223372036854775808",
       "invalid value: integer `-9223372036854775808`, expected u64"},
      {typed_outcome<uint64_t>, "1.0", "invalid type: floating point `1.0`, expected u64"},
      {typed_outcome<uint64_t>, "1e2", "invalid type: floating point `100.0`, expected u64"},
      {typed_outcome<uint64_t>, "-0", "invalid type: floating point `-0.0`, expected u64"},
      {typed_outcome<uint64_t>, "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {typed_outcome<uint64_t>, R"("5")", "invalid type: string \"5\", expected u64"},
      {typed_outcome<uint64_t>, "null", "invalid type: null, expected u64"},
      {typed_outcome<uint32_t>, "4294967295", "ok"},
      {typed_outcome<uint32_t>, "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {typed_outcome<int64_t>, "-9223372036854775808", "ok"},
      {typed_outcome<int64_t>, "9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {typed_outcome<int32_t>, "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {typed_outcome<std::vector<std::string>>, "[]", "ok"},
      {typed_outcome<std::vector<std::string>>, R"(["a","b"])", "ok"},
      {typed_outcome<std::vector<std::string>>, R"(["a",1])",
       "invalid type: integer `1`, expected a string"},
      {typed_outcome<std::vector<std::string>>, R"("a")",
       "invalid type: string \"a\", expected a sequence"},
      {typed_outcome<std::vector<std::string>>, "{}", "invalid type: map, expected a sequence"},
      {typed_outcome<std::vector<std::string>>, "null", "invalid type: null, expected a sequence"},
      {typed_outcome<std::map<std::string, uint32_t>>, "{}", "ok"},
      {typed_outcome<std::map<std::string, uint32_t>>, R"({"a":1,"b":2})", "ok"},
      {typed_outcome<std::map<std::string, uint32_t>>, R"({"a":1,"b":-2})",
       "invalid value: integer `-2`, expected u32"},
      {typed_outcome<std::map<std::string, uint32_t>>, "[]",
       "invalid type: sequence, expected a map"},
      {typed_outcome<std::map<std::string, uint32_t>>, "null",
       "invalid type: null, expected a map"},
      {typed_outcome<std::optional<std::string>>, "null", "ok"},
      {typed_outcome<std::optional<std::string>>, R"("x")", "ok"},
      {typed_outcome<std::optional<std::string>>, "1",
       "invalid type: integer `1`, expected a string"},
      {typed_outcome<std::map<std::string, std::string>>, "{}", "ok"},
      {typed_outcome<std::map<std::string, std::string>>, R"({"a":"1","b":"2"})", "ok"},
      {typed_outcome<std::map<std::string, std::string>>, R"({"a":"1","b":2})",
       "invalid type: integer `2`, expected a string"},
      {typed_outcome<std::map<std::string, std::string>>, R"(["a"])",
       "invalid type: sequence, expected a map"},
      {typed_outcome<std::map<std::string, std::string>>, "null",
       "invalid type: null, expected a map"},
      {typed_outcome<json>, "null", "ok"},
      {typed_outcome<json>, R"({"a":[1,{"b":null}]})", "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.reader(c.text), c.expected) << c.text;
}

TEST(JsonTyped, GivesTheValues) {
  EXPECT_EQ(read<std::string>(json("t\xC3\xA9xt")).value(), "t\xC3\xA9xt");
  EXPECT_EQ(read<bool>(json(true)).value(), true);
  EXPECT_EQ(read<uint64_t>(*parse("18446744073709551615")).value(), 18446744073709551615u);
  // Values built in code hold non-negative integers as signed; they read the same.
  EXPECT_EQ(read<uint64_t>(json(7)).value(), 7u);
  EXPECT_EQ(read<std::vector<std::string>>(*parse(R"(["a","",  "c"])")).value(),
            (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(read<std::optional<std::string>>(json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(read<std::optional<std::string>>(json("x")).value(), "x");
  // A key given twice in a map keeps its later value, whatever the reader of the values.
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(parse_as<Map>(R"({"x":"1","y":"2","x":"3"})").value(), (Map{{"x", "3"}, {"y", "2"}}));
  // The map reader uses insert_or_assign, so a later member replaces an earlier one even if the
  // object it walks holds both.
  EXPECT_EQ((parse_as<Map, nlohmann::ordered_json>(R"({"x":"1","y":"2","x":"3"})").value()),
            (Map{{"x", "3"}, {"y", "2"}}));
  auto ordered = parse<nlohmann::ordered_json>(R"({"b":1,"a":2})");
  // The target type may differ from the document's: the ordered object is converted to a sorted
  // one, so only the contents matter here.
  EXPECT_EQ(read<json>(*ordered).value(), json::parse(R"({"a":2,"b":1})"));
  // The dumped text is compared so that the order of b before a counts.
  EXPECT_EQ(read<nlohmann::ordered_json>(*ordered).value().dump(), R"({"b":1,"a":2})");
}

TEST(JsonTyped, MapsGiveEveryMember) {
  using Map = std::map<std::string, uint32_t>;
  // The empty key is an ordinary key, and std::map sorts the members, so their order in the text
  // does not matter.
  EXPECT_EQ(parse_as<Map>(R"({"b":2,"a":1,"":0})").value(), (Map{{"", 0}, {"a", 1}, {"b", 2}}));
  EXPECT_EQ((parse_as<Map, nlohmann::ordered_json>(R"({"b":2,"a":1})").value()),
            (Map{{"a", 1}, {"b", 2}}));
  using Nested = std::map<std::string, Map>;
  EXPECT_EQ(parse_as<Nested>(R"({"x":{"k":1,"j":2}})").value(),
            (Nested{{"x", Map{{"j", 2}, {"k", 1}}}}));
}

TEST(JsonTyped, ParseAsPutsSyntaxBeforeType) {
  // The first string alone would read well, but the whole text is parsed before any type is
  // considered; the second string begins at column 5.
  EXPECT_EQ(parse_as<std::string>(R"("a" "b")").error(), "trailing characters at line 1 column 5");
  EXPECT_EQ(parse_as<bool>("5").error(), "invalid type: integer `5`, expected a boolean");
  EXPECT_EQ(parse_as<std::string>(" \"x\" ").value(), "x");
}

// 128-bit integers need the digits of a big integer; the 64-bit readers name such a number
// exactly when they refuse it.
TEST(JsonTyped, ReadsU128FromKeptDigits) {
  using U128 = unsigned __int128;
  // All 128 bits set, 2^128 - 1.
  const U128 kMax = ~U128{0};
  struct WideCase {
    std::string text;
    // Empty means the read must fail with `error`; otherwise `error` is not looked at.
    std::optional<U128> value;
    std::string error;
  };
  // Up to 2^64 - 1 the value comes from the document's own unsigned number; from 2^64 on it is
  // rebuilt from the kept digits. The largest accepted row is 2^128 - 1, and the next number
  // overflows in decimal_u128. -99999999999999999999 lies below the 64-bit signed range, so it too
  // is kept as digits, and decimal_u128 stops at its minus sign.
  const std::vector<WideCase> cases = {
      {"0", 0, ""},
      {"18446744073709551615", 18446744073709551615u, ""},
      {"18446744073709551616", U128{1} << 64, ""},
      {"340282366920938463463374607431768211455", kMax, ""},
      {"340282366920938463463374607431768211456", std::nullopt,
       "invalid value: integer `340282366920938463463374607431768211456`, expected u128"},
      {"-1", std::nullopt, "invalid value: integer `-1`, expected u128"},
      {"-99999999999999999999", std::nullopt,
       "invalid value: integer `-99999999999999999999`, expected u128"},
      {"1.0", std::nullopt, "invalid type: floating point `1.0`, expected u128"},
      {R"("5")", std::nullopt, "invalid type: string \"5\", expected u128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<U128> got = parse_as<U128>(c.text, BigIntegers::kDigits);
    if (c.value) {
      // Returns from the test on failure, so *got is read only when a value is there.
      ASSERT_TRUE(got) << got.error();
      EXPECT_TRUE(*got == *c.value);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // Without the digits a big integer is a float, and the wide reader says so.
  EXPECT_EQ(parse_as<U128>("18446744073709551616").error(),
            "invalid type: floating point `1.8446744073709552e19`, expected u128");
  // With kDigits the number is still an integer, only too large, hence "invalid value"; the same
  // text read with the default gives "invalid type" and a rounded float.
  EXPECT_EQ(parse_as<uint64_t>("18446744073709551616", BigIntegers::kDigits).error(),
            "invalid value: integer `18446744073709551616`, expected u64");
  // No digits gives nothing, not zero.
  EXPECT_EQ(decimal_u128(""), std::nullopt);
  // The 12 gathered before the bad character is dropped.
  EXPECT_EQ(decimal_u128("12a"), std::nullopt);
}

}  // namespace
}  // namespace qz::json

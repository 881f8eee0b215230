/*
 * Holds the reader to exact results: refused texts must give one whole message with its place, and
 * accepted texts must give the right value, number type, bytes and member order. Most tests walk a
 * table of texts and pass each through parse, parse_document or parse_members, some for both the
 * sorted and the ordered value type. Where a text is valid, nlohmann's own parser often serves as
 * the reference. The tests share no state. ASSERT guards the steps that need a successful parse,
 * since it leaves the test before a missing value is read.
 */
#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qz::json {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A text and the full message it must be refused with. The text is a std::string, not a C string,
// because one case holds a NUL byte.
struct Refusal {
  std::string text;
  std::string message;
};

// The column is that of the last byte the reader took. In "[1 2]" the byte that does not fit is
// the 2, the fourth byte, so column 4; "[1" ends after two bytes, so column 2. A number out of
// range is placed at its last digit: "1e400" gives column 5.
TEST(JsonReader, RefusesMalformedTextsWithPlacedMessages) {
  const std::vector<Refusal> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"1234x", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"\"a\"\"b\"", "trailing characters at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"falsy", "expected ident at line 1 column 5"},
      {"True", "expected value at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1x]", "expected `,` or `]` at line 1 column 3"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[0.5e99999999999999999999]", "number out of range at line 1 column 25"},
      {"1" + std::string(400, '0'), "number out of range at line 1 column 401"},
      {"NaN", "expected value at line 1 column 1"},
      {"Infinity", "expected value at line 1 column 1"},
      // Invalid UTF-8, blamed on the first byte of the bad sequence: a bad lead byte, a missing
      // continuation, overlong forms, an encoded surrogate, a character above U+10FFFF, a
      // character cut short by the end.
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"ab\xC3\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE0\x80\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF0\x9F\x98\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE2\x82", "invalid unicode code point at line 1 column 2"},
      {"{\"\xC3\xA9\":1,\"\x80\":2}", "invalid unicode code point at line 1 column 10"},
      {"\xC3\xA9", "expected value at line 1 column 1"},
      // Lines count from 1, columns restart after each line feed.
      {"[1,\n2,\n]", "trailing comma at line 3 column 1"},
      {"{\"a\":\n  x}", "expected value at line 2 column 3"},
      {"[\n", "EOF while parsing a list at line 2 column 0"},
      {std::string("[1]\0", 4), "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    // Both value types and both entry points must give the same message, so a change to one path
    // that shifts a column shows up here.
    auto sorted = parse<json>(c.text);
    ASSERT_FALSE(sorted) << c.text;
    EXPECT_EQ(sorted.error(), c.message) << c.text;
    auto ordered = parse_document<ordered_json>(c.text);
    ASSERT_FALSE(ordered) << c.text;
    EXPECT_EQ(ordered.error(), c.message) << c.text;
  }
}

TEST(JsonReader, BoundsNestingWithoutRecursingIntoDeepInput) {
  // Exactly kMaxDepth openers, all closed: the deepest text that is still accepted.
  const std::string deepest = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  auto ok = parse(deepest);
  ASSERT_TRUE(ok) << ok.error();

  // One opener more is refused at its own column, 129, before the missing closers matter.
  EXPECT_EQ(parse(std::string(kMaxDepth + 1, '[')).error(),
            "recursion limit exceeded at line 1 column 129");
  // With 128 openers the limit is not yet reached, so the complaint is about the end of the text
  // instead.
  EXPECT_EQ(parse(std::string(kMaxDepth, '[')).error(),
            "EOF while parsing a list at line 1 column 128");
  // The same column as for 129 openers: reading stops at the first one too many, however much text
  // follows.
  EXPECT_EQ(parse(std::string(100'000, '[')).error(),
            "recursion limit exceeded at line 1 column 129");
  std::string objects;
  for (int i = 0; i < 100'000; ++i)
    objects += "{\"a\":";
  // Each opener `{"a":` takes 5 bytes, so 128 of them fill columns 1 to 640 and the refused brace
  // stands at 641.
  EXPECT_EQ(parse<ordered_json>(objects).error(), "recursion limit exceeded at line 1 column 641");
  // Objects and arrays in turn, beginning with an object. Only the first 24 characters of the
  // message are compared below, which is the text without its place.
  std::string mixed;
  for (int i = 0; i < 100'000; ++i)
    mixed += i % 2 ? "[" : "{\"k\":";
  EXPECT_EQ(parse_document(mixed).error().substr(0, 24), "recursion limit exceeded");
}

TEST(JsonReader, KeepsIntegersExactAndWidensTheRestToFloatingPoint) {
  // The type is checked beside the value because a double cannot tell the edges apart:
  // 18446744073709551615 and 18446744073709551616 both round to the same double, yet the first
  // must stay an unsigned integer and the second must become floating point.
  struct Number {
    std::string text;
    json::value_t type;
    double value;
  };
  // The cases sit on both sides of each limit. A value too small gives zero and keeps its sign, as
  // "-1e-400" does, and a zero with a huge exponent is still zero, not out of range.
  const std::vector<Number> cases = {
      {"0", json::value_t::number_unsigned, 0},
      {"18446744073709551615", json::value_t::number_unsigned, 18446744073709551615.0},
      {"18446744073709551616", json::value_t::number_float, 18446744073709551616.0},
      {"-1", json::value_t::number_integer, -1},
      {"-9223372036854775808", json::value_t::number_integer, -9223372036854775808.0},
      {"-9223372036854775809", json::value_t::number_float, -9223372036854775809.0},
      {"-0", json::value_t::number_float, -0.0},
      {"1.0", json::value_t::number_float, 1.0},
      {"1E2", json::value_t::number_float, 100.0},
      {"-1.25e-3", json::value_t::number_float, -1.25e-3},
      {"1e-400", json::value_t::number_float, 0.0},
      {"-1e-400", json::value_t::number_float, -0.0},
      {"0e99999999999999999999", json::value_t::number_float, 0.0},
      {"0." + std::string(400, '0') + "1", json::value_t::number_float, 0.0},
      {"1" + std::string(300, '0'), json::value_t::number_float, 1e300},
      {"123456789012345678901234567890", json::value_t::number_float, 1.2345678901234568e29},
      {"1.7976931348623157e308", json::value_t::number_float, 1.7976931348623157e308},
      {"4.9e-324", json::value_t::number_float, 4.9e-324},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(v->type(), c.type) << c.text;
    // Compared exactly, with no tolerance, so a result one rounding step away fails.
    EXPECT_EQ(v->get<double>(), c.value) << c.text;
    // -0.0 == 0.0 is true, so the comparison above cannot see a lost minus sign; signbit can.
    EXPECT_EQ(std::signbit(v->get<double>()), std::signbit(c.value)) << c.text;
  }
  // Read back as integers, since the doubles in the table would hide an error in the last digits.
  EXPECT_EQ(parse("18446744073709551615")->get<uint64_t>(), 18446744073709551615u);
  // The magnitude 9223372036854775808 is one more than INT64_MAX, so it fits a signed integer only
  // with its minus sign.
  EXPECT_EQ(parse("-9223372036854775808")->get<int64_t>(), INT64_MIN);
  // This is 2^53 + 1, the first whole number a double cannot hold; a detour through double would
  // give 9007199254740992.
  EXPECT_EQ(parse("9007199254740993")->get<uint64_t>(), 9007199254740993u);
}

// Asked for, integers beyond 64 bits keep their digits; everything else reads as it always does.
TEST(JsonReader, KeepsTheDigitsOfBigIntegersWhenAskedTo) {
  const std::string huge = "1" + std::string(400, '0');  // beyond a double, kept all the same
  struct Number {
    std::string text;
    bool kept;  // whether its digits are kept; otherwise it reads as without the option
  };
  // Size alone does not decide: "18446744073709551616.0" and "1e30" are beyond 64 bits but have a
  // fraction or an exponent, so they stay floating point. "-0" does too, though it is written as
  // an integer.
  const std::vector<Number> cases = {
      {"18446744073709551616", true},
      {"340282366920938463463374607431768211455", true},
      {"-9223372036854775809", true},
      {huge, true},
      {"18446744073709551615", false},
      {"-9223372036854775808", false},
      {"-0", false},
      {"1.0", false},
      {"18446744073709551616.0", false},
      {"1e30", false},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters so that the 401-digit case does not flood a failure report.
    SCOPED_TRACE(c.text.substr(0, 40));
    auto with_digits = parse(c.text, BigIntegers::kDigits);
    ASSERT_TRUE(with_digits) << with_digits.error();
    if (c.kept) {
      // The digits are a view into with_digits, which must outlive the comparison.
      EXPECT_EQ(big_integer_digits(*with_digits), c.text);
    } else {
      EXPECT_EQ(big_integer_digits(*with_digits), std::nullopt);
      EXPECT_EQ(*with_digits, parse(c.text).value());
    }
  }
  // The same text without the option must still be refused, so keeping digits does not loosen the
  // default reading.
  EXPECT_EQ(parse(huge).error(), "number out of range at line 1 column 401");
  // Inside arrays and objects, sorted or ordered, and through a Document.
  auto doc = parse_document<nlohmann::ordered_json>(
      R"({"b":[1,99999999999999999999],"a":{"x":-99999999999999999999}})", BigIntegers::kDigits);
  ASSERT_TRUE(doc) << doc.error();
  // Twenty nines exceed 18446744073709551615, the largest unsigned 64-bit value, so the digits are
  // kept; the 1 beside them fits and stays a plain number.
  EXPECT_EQ(big_integer_digits(doc->value()["b"][1]), "99999999999999999999");
  EXPECT_EQ(big_integer_digits(doc->value()["a"]["x"]), "-99999999999999999999");
  EXPECT_EQ(big_integer_digits(doc->value()["b"][0]), std::nullopt);
  // A byte array built in code is no integer.
  EXPECT_EQ(big_integer_digits(json::binary({'1', '2'})), std::nullopt);
  // This one has a subtype, so it passes the has_subtype() test and is turned away only because 3
  // is not kBigIntegerSubtype.
  EXPECT_EQ(big_integer_digits(json::binary({'1', '2'}, 3)), std::nullopt);
}

TEST(JsonReader, DecodesStringsAndKeepsTheirBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("")", ""},
      {R"("plain text")", "plain text"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {"\"\xEF\xBF\xBD\"", "\xEF\xBF\xBD"},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [text, expected] : cases) {
    auto v = parse(text);
    ASSERT_TRUE(v) << text << ": " << v.error();
    // Compares std::string with std::string, so the length and any NUL inside count.
    EXPECT_EQ(v->get_ref<const std::string&>(), expected) << text;
  }
}

TEST(JsonReader, ReadsWhitespaceAndNestedValues) {
  // All four kinds of white space come before the value, and more of it stands around the colon
  // and after the value, where it must not count as trailing characters.
  auto v = parse(" \t\r\n{\"a\" : [1, -2, 3.5, true, false, null, \"s\", {}, []] } \n");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, json::parse(R"({"a":[1,-2,3.5,true,false,null,"s",{},[]]})"));
}

TEST(JsonReader, RepeatedKeyKeepsItsLastValueAndIsRecorded) {
  auto sorted = parse_document(R"({"b":1,"a":{"k":1,"k":2,"j":0},"b":3,"c":[{"x":1,"x":1}]})");
  ASSERT_TRUE(sorted) << sorted.error();
  // Const, so operator[] may only name keys that exist: on a const nlohmann value a missing key is
  // undefined behaviour, not a null.
  const json& root = sorted->value();
  EXPECT_EQ(root["b"], 3);
  EXPECT_EQ(root["a"]["k"], 2);
  const Duplicates& repeated = sorted->duplicates();
  EXPECT_TRUE(repeated.contains(root, "b"));
  EXPECT_FALSE(repeated.contains(root, "a"));
  // "k" is repeated, but in the object under "a". Notes are tied to one member table, so the root
  // must not report it.
  EXPECT_FALSE(repeated.contains(root, "k"));
  EXPECT_TRUE(repeated.contains(root["a"], "k"));
  EXPECT_FALSE(repeated.contains(root["a"], "j"));
  // Giving the same value twice is still a repeat.
  EXPECT_TRUE(repeated.contains(root["c"][0], "x"));
  // An array has no member table, so contains() answers false.
  EXPECT_FALSE(repeated.contains(root["c"], "x"));

  // The list follows the document when it moves.
  Document<json> moved = std::move(*sorted);
  // Moving the document hands over the member tables without reallocating them, so the addresses
  // noted while reading still match, also for nested objects. `root` and `repeated` refer to the
  // moved-from document and must not be used from here on.
  EXPECT_TRUE(moved.duplicates().contains(moved.value()["a"], "k"));

  auto plain = parse(R"({"k":1,"k":2})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, json::parse(R"({"k":2})"));
}

TEST(JsonReader, MembersComeInTextOrderWithEveryRepeat) {
  auto members = parse_members(R"( {"b":1.5,"a":{"k":1,"k":2},"b":1,"":[]} )");
  ASSERT_TRUE(members) << members.error();
  // Text order, although json itself sorts its keys: both "b" members stay, 1.5 before 1. Inside
  // "a" the repeat has already been merged to 2.
  const Members<json> expected = {
      {"b", 1.5}, {"a", json::parse(R"({"k":2})")}, {"b", 1}, {"", json::array()}};
  EXPECT_EQ(*members, expected);
  // An empty object is a success with no members, not a failure.
  EXPECT_EQ(parse_members("{}"), Result<Members<json>>(Members<json>()));

  // Syntax first, then the kind of value.
  const std::pair<std::string, std::string> refusals[] = {
      {R"({"a":1} x)", "trailing characters at line 1 column 9"},
      {R"({"a":1,"a":)", "EOF while parsing a value at line 1 column 11"},
      {"[{}]", "invalid type: sequence, expected a map"},
      {"7", "invalid type: integer `7`, expected a map"},
      {"null", "invalid type: null, expected a map"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 129"},
  };
  // Whole results are compared, so a success fails the check as well as a wrong message. The 200
  // brackets are no object either, but the depth error comes first because the text cannot be read
  // through.
  for (const auto& [text, message] : refusals)
    EXPECT_EQ(parse_members(text), Result<Members<json>>(fail(message))) << text;
}

TEST(JsonReader, OrderedObjectsKeepFirstPlaceAndLastValue) {
  auto doc = parse_document<ordered_json>(R"({"z":1,"a":2,"z":3,"m":{"q":0,"p":1,"q":2},"a":4})");
  ASSERT_TRUE(doc) << doc.error();
  // Compared as text because that shows the order: "z" and "a" keep their first places but take
  // the later values 3 and 4.
  EXPECT_EQ(doc->value().dump(), R"({"z":3,"a":4,"m":{"q":2,"p":1}})");
  EXPECT_TRUE(doc->duplicates().contains(doc->value(), "z"));
  EXPECT_TRUE(doc->duplicates().contains(doc->value(), "a"));
  // "m" is given once; the repeat inside it belongs to its own table, checked next.
  EXPECT_FALSE(doc->duplicates().contains(doc->value(), "m"));
  EXPECT_TRUE(doc->duplicates().contains(doc->value()["m"], "q"));
  EXPECT_FALSE(doc->duplicates().contains(doc->value()["m"], "p"));
}

TEST(JsonReader, LargeOrderedObjectWithRepeatsStaysInTextOrder) {
  std::string text = "{";
  // Keys run from k2000 down to k1, so text order differs from sorted order, where k1 would come
  // first and k999 last.
  for (int i = 2000; i > 0; --i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // "k7" now occurs three times and "k1999" twice, far from their first places.
  text += "\"k7\":\"again\",\"k7\":\"last\",\"k1999\":0}";
  auto doc = parse_document<ordered_json>(text);
  ASSERT_TRUE(doc) << doc.error();
  const ordered_json& v = doc->value();
  // 2003 members were written, but the three repeats must replace values and add no entries.
  ASSERT_EQ(v.size(), 2000u);
  EXPECT_EQ(v.begin().key(), "k2000");
  EXPECT_EQ((--v.end()).key(), "k1");
  EXPECT_EQ(v["k7"], "last");
  EXPECT_EQ(v["k1999"], 0);
  // "k8" stands right before the replaced "k7" and must be untouched.
  EXPECT_EQ(v["k8"], 8);
  EXPECT_TRUE(doc->duplicates().contains(v, "k7"));
  EXPECT_TRUE(doc->duplicates().contains(v, "k1999"));
  EXPECT_FALSE(doc->duplicates().contains(v, "k8"));
  EXPECT_EQ(v, ordered_json::parse(text));
}

TEST(JsonReader, AgreesWithNlohmannOnValidTexts) {
  // The escaped string mixes characters of one, two, three and four UTF-8 bytes, the last from a
  // surrogate pair.
  const std::vector<std::string> texts = {
      R"({"path":"manifest.qzc","name":"Public","noPatch":false,"list":[1,2.5,-3,"x",null]})",
      R"([[[[]]],{"a":{"b":{"c":[{}]}}}])",
      R"("\u0041\u00DF\u6771\uD834\uDD1E")",
      "-123.456e-7",
  };
  for (const auto& text : texts) {
    EXPECT_EQ(*parse<json>(text), json::parse(text)) << text;
    // Compared through dump() so that member order counts too, which the sorted type above cannot
    // show.
    EXPECT_EQ(parse<ordered_json>(text)->dump(), ordered_json::parse(text).dump()) << text;
  }
}

}  // namespace
}  // namespace qz::json

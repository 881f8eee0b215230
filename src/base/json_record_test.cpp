/*
 * Reads JSON text into small C++ structs and checks both the values filled in and the exact
 * failure texts. Each struct has a Record specialisation giving its name for messages and its keys
 * in order; parse_as parses the text, then fills the struct from an object by key or from an array
 * by position. Tables of cases go through record_outcome, which reduces a result to one string,
 * and separate expectations look at the fields. The specialisations stand outside the unnamed
 * namespaces because a template may only be specialised in a namespace that encloses it.
 */
#include "base/json_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qz::json {
namespace {

using nlohmann::json;

// Shaped like the release channel the pages pass: every key optional.
struct Channel {
  std::string path;
  std::string name;
  bool noPatch = false;
  bool skipPatch = false;
  bool virtualize = false;
  bool sandbox = false;
  // Compares member by member, so one EXPECT_EQ checks the whole record, untouched defaults
  // included.
  bool operator==(const Channel&) const = default;
};

// Shaped like the signed-in player's profile: sub required.
struct Profile {
  std::string sub;
  // Absent and null both leave this empty, whereas the plain strings of Channel refuse null.
  std::optional<std::string> name;
  std::optional<std::string> username;
  // Starts as JSON null, so an absent key and an explicit null look the same afterwards.
  json custom_data;
};

// Nested records, lists and defaults from member initialisers.
struct Part {
  uint32_t id = 0;
};
struct Sample {
  std::string required;
  // Non-zero, so that a kept initialiser can be told from a member that was merely zeroed.
  uint64_t count = 42;
  std::optional<Part> part;
  std::vector<Part> parts;
};
struct One {
  bool only = false;
};

}  // namespace

template <>
struct Record<Channel> {
  // Failure texts use this name, not the C++ one: null gives "expected struct ChannelArg".
  static constexpr std::string_view name = "ChannelArg";
  // The order here is the order of array elements: ["p","n",true] sets path, name and noPatch. No
  // field is required, so {} and [] both read successfully.
  static constexpr auto fields = std::tuple(field("path", &Channel::path),
                                            field("name", &Channel::name),
                                            field("noPatch", &Channel::noPatch),
                                            field("skipPatch", &Channel::skipPatch),
                                            field("virtualize", &Channel::virtualize),
                                            field("sandbox", &Channel::sandbox));
};

template <>
struct Record<Profile> {
  static constexpr std::string_view name = "UserProfile";
  // With sub first, ["s"] is a long enough array, while [] fails and the message counts all 4
  // fields.
  static constexpr auto fields = std::tuple(field("sub", &Profile::sub, Absent::kRequired),
                                            field("name", &Profile::name),
                                            field("username", &Profile::username),
                                            field("custom_data", &Profile::custom_data));
};

template <>
struct Record<Part> {
  static constexpr std::string_view name = "Part";
  static constexpr auto fields = std::tuple(field("id", &Part::id, Absent::kRequired));
};

template <>
struct Record<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::tuple(field("required", &Sample::required, Absent::kRequired),
                                            field("count", &Sample::count),
                                            field("part", &Sample::part),
                                            field("parts", &Sample::parts));
};

template <>
struct Record<One> {
  static constexpr std::string_view name = "One";
  static constexpr auto fields = std::tuple(field("only", &One::only, Absent::kRequired));
};

namespace {

// "ok" or the failure text of parse_as<T>(text).
template <class T>
std::string record_outcome(const std::string& text) {
  // Without a second template argument parse_as builds a nlohmann::json document and passes on its
  // list of repeated keys, which the duplicate cases below depend on.
  auto out = parse_as<T>(text);
  return out ? "ok" : out.error();
}

struct RecordCase {
  // A plain function pointer lets one table mix instances of record_outcome, as the nested cases
  // do with Sample and One.
  std::string (*reader)(const std::string&);
  std::string text;
  std::string expected;
};

TEST(JsonRecord, ChannelShapedRecordGivesItsTexts) {
  // Unknown keys are skipped, even when repeated or holding repeated keys themselves. A known key
  // given twice fails even with equal values. Arrays may stop early but not run past the six
  // fields: the seven-element row has six fitting values, so only its length can be at fault.
  const std::vector<RecordCase> cases = {
      {record_outcome<Channel>, "{}", "ok"},
      {record_outcome<Channel>, R"({"path":"p","unknown":[1,{"x":1,"x":2}],"unknown":0})", "ok"},
      {record_outcome<Channel>, "[]", "ok"},
      {record_outcome<Channel>, R"(["p","n",true,false,true,false])", "ok"},
      {record_outcome<Channel>, R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {record_outcome<Channel>, R"({"path":null})", "invalid type: null, expected a string"},
      {record_outcome<Channel>, R"({"sandbox":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {record_outcome<Channel>, R"({"noPatch":1})",
       "invalid type: integer `1`, expected a boolean"},
      {record_outcome<Channel>, R"(["p",5])", "invalid type: integer `5`, expected a string"},
      {record_outcome<Channel>, R"(["p","n","x"])",
       "invalid type: string \"x\", expected a boolean"},
      {record_outcome<Channel>, R"(["","",false,false,false,false,false])",
       "invalid length 7, expected fewer elements in array"},
      {record_outcome<Channel>, "null", "invalid type: null, expected struct ChannelArg"},
      {record_outcome<Channel>, R"("manifest.qzc")",
       "invalid type: string \"manifest.qzc\", expected struct ChannelArg"},
      {record_outcome<Channel>, "7", "invalid type: integer `7`, expected struct ChannelArg"},
      {record_outcome<Channel>, "true", "invalid type: boolean `true`, expected struct ChannelArg"},
      {record_outcome<Channel>, R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {record_outcome<Channel>, R"({"name":"a","path":"x","name":"a"})", "duplicate field `name`"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.reader(c.text), c.expected) << c.text;
}

TEST(JsonRecord, ObjectAndArrayFormsFillFieldsInDeclaredOrder) {
  Channel defaults;
  EXPECT_EQ(parse_as<Channel>("{}").value(), defaults);
  // Keys are matched by name whatever their order in the text, and the spaces in " PTR " are kept.
  EXPECT_EQ(
      parse_as<Channel>(R"({"sandbox":true,"name":" PTR ","path":"ptr/manifest.qzc"})").value(),
      (Channel{"ptr/manifest.qzc", " PTR ", false, false, false, true}));
  // The array ends after noPatch, so the last three flags keep their false initialisers.
  EXPECT_EQ(parse_as<Channel>(R"(["p","n",true])").value(),
            (Channel{"p", "n", true, false, false, false}));
  EXPECT_EQ(parse_as<Channel>(R"(["p","n",true,true,true,true])").value(),
            (Channel{"p", "n", true, true, true, true}));
}

TEST(JsonRecord, GenericValuesKeepTheLastOfARepeatedKey) {
  // Without the document's list (command arguments), a repeated key is just its last value.
  auto args = parse(R"({"name":"a","name":"b"})");
  ASSERT_TRUE(args);
  // No duplicates list is passed here, so the record reader cannot see the repetition; the same
  // text through parse_as fails with "duplicate field `name`".
  EXPECT_EQ(read<Channel>(*args).value().name, "b");
  // A repeated key inside a field that holds any JSON value is not a repeated field.
  auto profile = parse_as<Profile>(R"({"sub":"s","custom_data":{"a":1,"a":2}})");
  // The streamed error() is evaluated only when the assertion fails, so it is not called on a
  // successful result.
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->custom_data, json::parse(R"({"a":2})"));
}

TEST(JsonRecord, ProfileShapedRecordGivesItsTexts) {
  // Null is accepted for the optional fields and for custom_data. Syntax failures come before any
  // field is read: in the text with the stray x, the object ends at column 11, a space follows,
  // and x is column 13.
  const std::vector<RecordCase> cases = {
      {record_outcome<Profile>, R"({"sub":"s"})", "ok"},
      {record_outcome<Profile>, R"({"sub":"s","name":null,"username":"u","custom_data":{"a":1}})",
       "ok"},
      {record_outcome<Profile>, "{}", "missing field `sub`"},
      {record_outcome<Profile>, R"({"name":"n","username":null})", "missing field `sub`"},
      {record_outcome<Profile>, R"({"sub":"s","sub":"t"})", "duplicate field `sub`"},
      {record_outcome<Profile>, R"({"sub":1})", "invalid type: integer `1`, expected a string"},
      {record_outcome<Profile>, R"({"sub":"s","name":false})",
       "invalid type: boolean `false`, expected a string"},
      {record_outcome<Profile>, "[]",
       "invalid length 0, expected struct UserProfile with 4 elements"},
      {record_outcome<Profile>, R"(["s"])", "ok"},
      {record_outcome<Profile>, R"(["s",null,"u",{"patcher":{}}])", "ok"},
      {record_outcome<Profile>, R"(["s",null,null,null,5])",
       "invalid length 5, expected fewer elements in array"},
      {record_outcome<Profile>, "null", "invalid type: null, expected struct UserProfile"},
      {record_outcome<Profile>, R"({"sub":"s"} x)", "trailing characters at line 1 column 13"},
      {record_outcome<Profile>, R"({"sub":"s")", "EOF while parsing an object at line 1 column 10"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.reader(c.text), c.expected) << c.text;

  auto full = parse_as<Profile>(R"(["s",null,"u",{"k":[1]}])");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->sub, "s");
  // The null takes up the second position, so "u" still lands in username.
  EXPECT_EQ(full->name, std::nullopt);
  EXPECT_EQ(full->username, "u");
  EXPECT_EQ(full->custom_data, json::parse(R"({"k":[1]})"));
  auto bare = parse_as<Profile>(R"({"sub":"only"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->custom_data.is_null());
}

TEST(JsonRecord, NestedRecordsListsAndDefaults) {
  // A Part inside a list may itself be an object or an array, so [2] means id 2. The repeated id
  // is refused one level down because the optional reader passes the duplicates list on. For
  // [5,false] the wrong type is reported and not the excess length, so a bad element takes
  // precedence over a surplus one.
  const std::vector<RecordCase> cases = {
      {record_outcome<Sample>, R"({"required":"r"})", "ok"},
      {record_outcome<Sample>, R"({"required":"r","part":null,"parts":[{"id":1},[2]]})", "ok"},
      {record_outcome<Sample>, R"({"required":"r","part":{"id":1,"id":2}})",
       "duplicate field `id`"},
      {record_outcome<Sample>, R"({"required":"r","parts":[{"id":1},{"id":-1}]})",
       "invalid value: integer `-1`, expected u32"},
      {record_outcome<Sample>, R"({"required":"r","parts":[{}]})", "missing field `id`"},
      {record_outcome<Sample>, R"({"required":"r","parts":{}})",
       "invalid type: map, expected a sequence"},
      {record_outcome<Sample>, R"({"required":"r","part":[]})",
       "invalid length 0, expected struct Part with 1 element"},
      {record_outcome<Sample>, R"({"required":"r","part":"p"})",
       "invalid type: string \"p\", expected struct Part"},
      // Present fields are read before a missing one is reported.
      {record_outcome<Sample>, R"({"count":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {record_outcome<Sample>, R"({"count":1})", "missing field `required`"},
      // The first failing field in declared order is the answer.
      {record_outcome<Sample>, R"({"parts":5,"count":"x","required":"r"})",
       "invalid type: string \"x\", expected u64"},
      {record_outcome<One>, "[]", "invalid length 0, expected struct One with 1 element"},
      {record_outcome<One>, "[true,false]", "invalid length 2, expected fewer elements in array"},
      {record_outcome<One>, R"([5,false])", "invalid type: integer `5`, expected a boolean"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.reader(c.text), c.expected) << c.text;

  auto sample = parse_as<Sample>(R"({"required":"r","parts":[{"id":1},[2]]})");
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->count, 42u);
  EXPECT_FALSE(sample->part.has_value());
  // Must stop the test on failure, since the next line indexes the second element.
  ASSERT_EQ(sample->parts.size(), 2u);
  EXPECT_EQ(sample->parts[1].id, 2u);
}

TEST(JsonRecord, ReadsFromOrderedDocumentsToo) {
  auto ok = parse_as<Sample, nlohmann::ordered_json>(R"({"part":{"id":3},"required":"r"})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->part->id, 3u);
  // The inner parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((parse_as<Sample, nlohmann::ordered_json>(R"({"required":"r","part":{"id":1,"id":2}})")
                 .error()),
            "duplicate field `id`");
}

}  // namespace
}  // namespace qz::json

#include "base/invoke_args.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/json_record.h"

namespace qz {
namespace {

using Json = nlohmann::json;

struct Channel {
  std::string path;
  std::string name;
  bool noPatch = false;
  bool skipPatch = false;
  bool virtualize = false;
  bool sandbox = false;
};

}  // namespace

template <>
struct json::Record<Channel> {
  static constexpr std::string_view name = "ChannelArg";
  static constexpr auto fields = std::tuple(field("path", &Channel::path),
                                            field("name", &Channel::name),
                                            field("noPatch", &Channel::noPatch),
                                            field("skipPatch", &Channel::skipPatch),
                                            field("virtualize", &Channel::virtualize),
                                            field("sandbox", &Channel::sandbox));
};

namespace {

// "ok" or the rejection text of reading `key` of the arguments `args_text` as T.
template <class T>
std::string args_outcome(std::string_view command,
                         const std::string& args_text,
                         std::string_view key) {
  auto args = json::parse(args_text);
  if (!args)
    return "parse: " + args.error();
  auto out = read_arg<T>(CallArgs{command, &*args}, key);
  return out ? "ok" : out.error();
}

struct ArgsCase {
  std::string (*reader)(std::string_view, const std::string&, std::string_view);
  std::string command;
  std::string args;
  std::string key;
  std::string expected;
};

TEST(InvokeArgs, ReadsEachKindOrGivesTheFullRejection) {
  const std::vector<ArgsCase> cases = {
      // text
      {args_outcome<std::string>, "pref_get", R"({"key":"theme","extra":1})", "key", "ok"},
      {args_outcome<std::string>, "pref_get", R"({})", "key",
       "invalid args `key` for command `pref_get`: command pref_get missing required key key"},
      {args_outcome<std::string>, "pref_get", R"({"Key":"theme"})", "key",
       "invalid args `key` for command `pref_get`: command pref_get missing required key key"},
      {args_outcome<std::string>, "pref_get", R"(["theme"])", "key",
       "invalid args `key` for command `pref_get`: command pref_get missing required key key"},
      {args_outcome<std::string>, "pref_get", "null", "key",
       "invalid args `key` for command `pref_get`: command pref_get missing required key key"},
      {args_outcome<std::string>, "greet", R"({"name":null})", "name",
       "invalid args `name` for command `greet`: invalid type: null, expected a string"},
      // boolean
      {args_outcome<bool>, "set_lock_state", R"({"locked":true})", "locked", "ok"},
      {args_outcome<bool>, "set_lock_state", R"({"locked":"yes"})", "locked",
       "invalid args `locked` for command `set_lock_state`: invalid type: string \"yes\", "
       "expected a boolean"},
      {args_outcome<bool>, "set_lock_state", R"({"locked":0})", "locked",
       "invalid args `locked` for command `set_lock_state`: invalid type: integer `0`, expected a "
       "boolean"},
      // unsigned 64-bit integer
      {args_outcome<uint64_t>, "log_since", R"({"session":18446744073709551615})", "session", "ok"},
      {args_outcome<uint64_t>, "log_since", R"({"session":-1})", "session",
       "invalid args `session` for command `log_since`: invalid value: integer `-1`, expected u64"},
      {args_outcome<uint64_t>, "log_since", R"({"cursor":2.0})", "cursor",
       "invalid args `cursor` for command `log_since`: invalid type: floating point `2.0`, "
       "expected u64"},
      {args_outcome<uint64_t>, "log_since", R"({"cursor":1e3})", "cursor",
       "invalid args `cursor` for command `log_since`: invalid type: floating point `1000.0`, "
       "expected u64"},
      {args_outcome<uint64_t>, "log_since", R"({"cursor":"5"})", "cursor",
       "invalid args `cursor` for command `log_since`: invalid type: string \"5\", expected u64"},
      // list of texts
      {args_outcome<std::vector<std::string>>, "package_mod_cmd", R"({"selectedPaths":["a","b"]})",
       "selectedPaths", "ok"},
      {args_outcome<std::vector<std::string>>, "package_mod_cmd", R"({"selectedPaths":["a",2]})",
       "selectedPaths",
       "invalid args `selectedPaths` for command `package_mod_cmd`: invalid type: integer `2`, "
       "expected a string"},
      {args_outcome<std::vector<std::string>>, "package_mod_cmd", R"({"selectedPaths":"a"})",
       "selectedPaths",
       "invalid args `selectedPaths` for command `package_mod_cmd`: invalid type: string \"a\", "
       "expected a sequence"},
      // JSON value
      {args_outcome<Json>, "open_chat_window", R"({"options":null})", "options", "ok"},
      {args_outcome<Json>, "open_chat_window", R"({})", "options",
       "invalid args `options` for command `open_chat_window`: command open_chat_window missing "
       "required key options"},
      // a record
      {args_outcome<Channel>, "start_patch", R"({"channel":{}})", "channel", "ok"},
      {args_outcome<Channel>, "start_patch", R"({"channel":null})", "channel",
       "invalid args `channel` for command `start_patch`: invalid type: null, expected struct "
       "ChannelArg"},
      {args_outcome<Channel>, "load_sandbox_cmd", R"({"channel":{"name":5}})", "channel",
       "invalid args `channel` for command `load_sandbox_cmd`: invalid type: integer `5`, expected "
       "a string"},
      {args_outcome<Channel>, "start_patch", R"({"channel":[1,2,3,4,5,6,7]})", "channel",
       "invalid args `channel` for command `start_patch`: invalid type: integer `1`, expected a "
       "string"},
      {args_outcome<Channel>, "start_patch", R"({"channel":["","",true,true,true,true,true]})",
       "channel",
       "invalid args `channel` for command `start_patch`: invalid length 7, expected fewer "
       "elements in array"},
      {args_outcome<Channel>, "start_patch", R"({"onProgress":"__CHANNEL__:1"})", "channel",
       "invalid args `channel` for command `start_patch`: command start_patch missing required "
       "key channel"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reader(c.command, c.args, c.key), c.expected) << c.command << " " << c.args;
  }
}

TEST(InvokeArgs, ProgressChannelReference) {
  const std::string refusal =
      "invalid args `onProgress` for command `start_patch`: invalid channel value `{}`, expected a "
      "string in the `__CHANNEL__:ID` format";
  auto refused = [&](std::string_view shown) {
    std::string text = refusal;
    return text.replace(text.find("{}"), 2, shown);
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("__CHANNEL__:0")", "ok"},
      {R"("__CHANNEL__:4294967295")", "ok"},
      {R"("__CHANNEL__:007")", "ok"},
      {R"("__CHANNEL__:4294967296")", refused("__CHANNEL__:4294967296")},
      {R"("__CHANNEL__:")", refused("__CHANNEL__:")},
      {R"("__CHANNEL__:-1")", refused("__CHANNEL__:-1")},
      {R"("__CHANNEL__:+1")", refused("__CHANNEL__:+1")},
      {R"("__CHANNEL__:1a")", refused("__CHANNEL__:1a")},
      {R"("__CHANNEL__: 1")", refused("__CHANNEL__: 1")},
      {R"("x__CHANNEL__:1")", refused("x__CHANNEL__:1")},
      {R"("__channel__:1")", refused("__channel__:1")},
      {R"("")", refused("")},
      {"5", refused("5")},
      {"null", refused("null")},
      {"true", refused("true")},
      {R"({"id":1})", refused(R"({"id":1})")},
      {R"(["__CHANNEL__:1"])", refused(R"(["__CHANNEL__:1"])")},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(args_outcome<ProgressChannelRef>("start_patch", R"({"onProgress":)" + value + "}",
                                               "onProgress"),
              expected)
        << value;
  }
  auto args = Json::parse(R"({"onProgress":"__CHANNEL__:4294967295"})");
  EXPECT_EQ(read_arg<ProgressChannelRef>(CallArgs{"start_patch", &args}, "onProgress")->id,
            4294967295u);
}

TEST(InvokeArgs, ByteBodyFailsEveryKey) {
  const CallArgs bytes{"pref_set", nullptr};
  const std::string expected =
      "invalid args `key` for command `pref_set`: command pref_set expected a value for key key "
      "but the IPC call used a bytes payload";
  EXPECT_EQ(read_arg<std::string>(bytes, "key").error(), expected);
  EXPECT_EQ(read_arg<Channel>(bytes, "key").error(), expected);
  EXPECT_EQ(arg_value(bytes, "key").error(), expected);
  EXPECT_EQ(read_arg<ProgressChannelRef>(CallArgs{"start_patch", nullptr}, "onProgress").error(),
            "invalid args `onProgress` for command `start_patch`: command start_patch expected a "
            "value for key onProgress but the IPC call used a bytes payload");
}

TEST(InvokeArgs, ValuesComeOutWhole) {
  auto args = Json::parse(
      R"({"name":"N\u00e9","locked":false,"session":7,"selectedPaths":["a","b"],
          "options":{"k":[1,2]},"channel":["p","n",true]})");
  const CallArgs call{"any", &args};
  EXPECT_EQ(read_arg<std::string>(call, "name").value(), "N\xC3\xA9");
  EXPECT_EQ(read_arg<bool>(call, "locked").value(), false);
  EXPECT_EQ(read_arg<uint64_t>(call, "session").value(), 7u);
  EXPECT_EQ(read_arg<std::vector<std::string>>(call, "selectedPaths").value(),
            (std::vector<std::string>{"a", "b"}));
  auto options = arg_value(call, "options");
  ASSERT_TRUE(options);
  EXPECT_EQ(*options, &args["options"]);  // no copy
  EXPECT_EQ(read_arg<Json>(call, "options").value(), args["options"]);
  auto channel = read_arg<Channel>(call, "channel");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->path, "p");
  EXPECT_TRUE(channel->noPatch);
  EXPECT_FALSE(channel->sandbox);
}

// With the list of keys the call's text repeated, a record argument refuses a repeated field, at
// any depth of the arguments; without it the last value is read, as generic JSON does.
TEST(InvokeArgs, RecordsRefuseTheFieldsTheTextRepeats) {
  auto document = json::parse_document(
      R"({"channel":{"name":"a","name":"b"},"other":{"channel":{"path":"p","path":"q"}},
          "plain":{"name":"c"}})");
  ASSERT_TRUE(document);
  const Json& args = document->value();
  const CallArgs with{"open_hotkeys_window", &args, &document->duplicates()};
  EXPECT_EQ(read_arg<Channel>(with, "channel").error(),
            "invalid args `channel` for command `open_hotkeys_window`: duplicate field `name`");
  using Channels = std::map<std::string, Channel>;
  EXPECT_EQ(read_arg<Channels>(with, "other").error(),
            "invalid args `other` for command `open_hotkeys_window`: duplicate field `path`");
  EXPECT_EQ(read_arg<Channel>(with, "plain").value().name, "c");
  EXPECT_EQ(read_arg<Json>(with, "channel").value(), Json({{"name", "b"}}));

  const CallArgs without{"open_hotkeys_window", &args};
  EXPECT_EQ(read_arg<Channel>(without, "channel").value().name, "b");
}

// An argument the text gives twice is refused whatever its kind; a key repeated only inside one
// of the values belongs to that value, and a repeated key that no one reads is ignored.
TEST(InvokeArgs, ArgumentsTheTextRepeatsAreRefused) {
  auto document = json::parse_document(
      R"({"hotkeys":{"help":1},"locked":true,"hotkeys":{"help":2},"locked":false,
          "channel":{"channel":1,"channel":2},"unread":1,"unread":2,"name":"x"})");
  ASSERT_TRUE(document);
  const Json& args = document->value();
  const CallArgs with{"save_hotkeys_cmd", &args, &document->duplicates()};
  EXPECT_EQ(read_arg<Json>(with, "hotkeys").error(),
            "invalid args `hotkeys` for command `save_hotkeys_cmd`: duplicate field `hotkeys`");
  EXPECT_EQ(read_arg<bool>(with, "locked").error(),
            "invalid args `locked` for command `save_hotkeys_cmd`: duplicate field `locked`");
  EXPECT_EQ(arg_value(with, "locked").error(), read_arg<bool>(with, "locked").error());
  EXPECT_EQ(read_arg<Json>(with, "channel").value(), Json({{"channel", 2}}));
  EXPECT_EQ(read_arg<std::string>(with, "name").value(), "x");

  const CallArgs without{"save_hotkeys_cmd", &args};
  EXPECT_EQ(read_arg<bool>(without, "locked").value(), false);
}

}  // namespace
}  // namespace qz

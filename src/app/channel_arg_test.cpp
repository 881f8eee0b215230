/*
 * Pins how a channel argument is read or rejected, and what is derived from it: the public test,
 * the key, the folder name and the game directory. The tests are tables of inputs with exact
 * expected results, so a change in an error text or a folder name shows up as a failed case.
 * Folder names decide where a channel's game is looked for, so changing an expected one means
 * existing installs would no longer be found under the new name.
 */
#include "app/channel_arg.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core_test_fixture.h"
#include "app/patcher_state.h"
#include "testing/temp_dir.h"

namespace qz::app {
namespace {

using nlohmann::json;

// "ok: <fields>" or the rejection text of reading the arguments' "channel" for `command`.
std::string read_channel(const json& args, std::string_view command = "load_sandbox_cmd") {
  // CallArgs takes the arguments by pointer, so args has to outlive the call; a null pointer there
  // means a bytes payload.
  auto channel = channel_arg_from_invoke(CallArgs{command, &args});
  if (!channel)
    return channel.error();
  // Dumping the fields as a JSON array keeps blanks and empty texts visible in the comparison.
  return "ok: " + json::array({channel->path, channel->name, channel->noPatch, channel->skipPatch,
                               channel->virtualize, channel->sandbox})
                      .dump();
}

TEST(ChannelArg, ReadsBothFormsWithEveryKeyOptional) {
  struct Case {
    json args;
    std::string expected;
  };
  // In nlohmann's brace syntax a list made up of pairs that start with a string becomes an object,
  // and other lists become arrays. So {{"name", 5}} is the object form, while {"p", 0} is the
  // array form and fails on its second element, the name. A short array fills fields from the
  // front and leaves the rest at their defaults: {"p", "n", true} turns on noPatch alone.
  // Arguments that are not an object at all count as lacking the key.
  const std::vector<Case> cases = {
      {{{"channel", json::object()}}, R"(ok: ["","",false,false,false,false])"},
      {{{"channel", json::array()}}, R"(ok: ["","",false,false,false,false])"},
      {{{"channel",
         {{"name", " PTR "},
          {"path", " ptr/manifest.qzc "},
          {"noPatch", true},
          {"skipPatch", true},
          {"virtualize", true},
          {"sandbox", true},
          {"unknown", {1, 2}}}}},
       R"(ok: [" ptr/manifest.qzc "," PTR ",true,true,true,true])"},
      {{{"channel", {{"sandbox", true}}}}, R"(ok: ["","",false,false,false,true])"},
      {{{"channel", {"p", "n", true}}}, R"(ok: ["p","n",true,false,false,false])"},
      {{{"channel", {"p", "n", false, false, false, true}}},
       R"(ok: ["p","n",false,false,false,true])"},
      {{{"channel", {"", "", false, false, false, false, false}}},
       "invalid args `channel` for command `load_sandbox_cmd`: invalid length 7, expected fewer "
       "elements in array"},
      {{{"channel", nullptr}},
       "invalid args `channel` for command `load_sandbox_cmd`: invalid type: null, expected struct "
       "ChannelArg"},
      {{{"channel", "Public"}},
       "invalid args `channel` for command `load_sandbox_cmd`: invalid type: string \"Public\", "
       "expected struct ChannelArg"},
      {{{"channel", 1.5}},
       "invalid args `channel` for command `load_sandbox_cmd`: invalid type: floating point `1.5`, "
       "expected struct ChannelArg"},
      {{{"channel", {{"name", 5}}}},
       "invalid args `channel` for command `load_sandbox_cmd`: invalid type: integer `5`, expected "
       "a string"},
      {{{"channel", {{"path", nullptr}}}},
       "invalid args `channel` for command `load_sandbox_cmd`: invalid type: null, expected a "
       "string"},
      {{{"channel", {{"sandbox", "yes"}}}},
       "invalid args `channel` for command `load_sandbox_cmd`: invalid type: string \"yes\", "
       "expected a boolean"},
      {{{"channel", {"p", 0}}},
       "invalid args `channel` for command `load_sandbox_cmd`: invalid type: integer `0`, expected "
       "a string"},
      {{{"chanel", json::object()}},
       "invalid args `channel` for command `load_sandbox_cmd`: command load_sandbox_cmd missing "
       "required key channel"},
      {json::array({1}),
       "invalid args `channel` for command `load_sandbox_cmd`: command load_sandbox_cmd missing "
       "required key channel"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_channel(c.args), c.expected) << c.args.dump();
}

// A call without JSON arguments gets its own message, distinct from the one for a missing key.
TEST(ChannelArg, ABytesPayloadHasNoChannel) {
  auto channel = channel_arg_from_invoke(CallArgs{"start_patch", nullptr});
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error(),
            "invalid args `channel` for command `start_patch`: command start_patch expected a "
            "value for key channel but the IPC call used a bytes payload");
}

TEST(ChannelArg, PublicChannelAndChannelKey) {
  struct Case {
    std::string name;
    std::string path;
    bool is_public;
    std::string key;
  };
  // Only the trimmed path decides what is public: the name "Public" with "Manifest.qzc" or
  // "sub/manifest.qzc" is not, as case and folder both matter. Trimming covers Unicode blanks such
  // as U+3000 and U+00A0. A name of two spaces trims to nothing, so the key becomes the trimmed
  // path.
  const std::vector<Case> cases = {
      {"Public", "manifest.qzc", true, "Public"},
      {"Anything", " \tmanifest.qzc\n", true, "Anything"},
      {"", "\u3000manifest.qzc\u00a0", true, "manifest.qzc"},
      {"Public", "Manifest.qzc", false, "Public"},
      {"Public", "sub/manifest.qzc", false, "Public"},
      {" X ", "x/manifest.qzc", false, "X"},
      {"\u2003Beta\u2003", "beta/manifest.qzc", false, "Beta"},
      {"  ", " dev/manifest.qzc ", false, "dev/manifest.qzc"},
      {"", "", false, ""},
  };
  for (const auto& c : cases) {
    ChannelArg channel{.path = c.path, .name = c.name};
    EXPECT_EQ(is_public_channel(channel), c.is_public) << c.name << " | " << c.path;
    EXPECT_EQ(channel_key(channel), c.key) << c.name << " | " << c.path;
  }
}

TEST(ChannelArg, SanitizeKeepsLettersDigitsAndDashOnePerCharacter) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Dots are replaced as well, so ".." turns into "__" and cannot name the parent directory.
  // Letters outside ASCII are kept, byte for byte.
  const std::vector<Case> cases = {
      {"Test Server 1", "Test_Server_1"},
      {" PTR ", "_PTR_"},
      {"a/b\\c:d.e", "a_b_c_d_e"},
      {"Ünïcode-Ω", "Ünïcode-Ω"},
      {"日本語 2", "日本語_2"},
      {"Ⅻ½٣", "Ⅻ½٣"},  // letter number, other number, Arabic-Indic digit
      {"🎮x", "_x"},    // one '_' for a four-byte character
      {"..", "__"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sanitize_dir_name(c.text), c.expected) << c.text;
}

TEST(ChannelArg, GameDirectoryOfEachChannel) {
  // Declared before the patcher state, so the directory outlives the store opened in it.
  TempDir dir;
  // The /opt/quor paths need not exist, because channel_game_dir only composes a path.
  const PatcherState patcher =
      new_patcher_state("/opt/quor", "/opt/quor", nullptr, testing::open_store(dir.path()));
  struct Case {
    std::string name;
    std::string path;
    std::string expected;
  };
  // " PTR " keeps its blanks as underscores, since the name is not trimmed here as it is for the
  // key. "..." becomes "___", which hands over to the path; that is empty, leaving the bare
  // "Quor-". For "_" with "../..", the five characters of the path become five underscores, so the
  // result stays inside the channels base directory.
  const std::vector<Case> cases = {
      {"Public", "manifest.qzc", "/opt/quor/Quor"},
      {"Whatever", "  manifest.qzc  ", "/opt/quor/Quor"},
      {"PTR", "Manifest.qzc", "/opt/quor/Quor-PTR"},
      {"Test Server 1", "ts/manifest.qzc", "/opt/quor/Quor-Test_Server_1"},
      {" PTR ", "ptr/manifest.qzc", "/opt/quor/Quor-_PTR_"},
      {"__", "dev/manifest.qzc", "/opt/quor/Quor-dev_manifest_qzc"},
      {"", "dev/manifest.qzc", "/opt/quor/Quor-dev_manifest_qzc"},
      {"...", "", "/opt/quor/Quor-"},
      {"", "", "/opt/quor/Quor-"},
      {"_", "../..", "/opt/quor/Quor-_____"},
      {"Ünïcode-Ω", "u/manifest.qzc", "/opt/quor/Quor-Ünïcode-Ω"},
  };
  for (const auto& c : cases) {
    ChannelArg channel{.path = c.path, .name = c.name};
    EXPECT_EQ(channel_game_dir(patcher, channel).string(), c.expected) << c.name << " | " << c.path;
  }
}

}  // namespace
}  // namespace qz::app

/*
 * Runs the preference commands by name with JSON arguments and checks their answers along with
 * what the store holds afterwards. Tests plant or read values directly in the "auth" partition
 * where a command would refuse them or hide the difference. The last test sets up a new
 * application for each call over one directory, to show that values outlive it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core_test_fixture.h"

namespace qz::app {
namespace {

using namespace testing;

class PrefsTest : public CoreFixture {
 protected:
  // The plaintext stored under `key` in "auth", or "<absent>".
  std::string stored(std::string_view key) {
    // Reads around the commands, so tests can see reserved keys and bytes that pref_get rejects as
    // invalid text.
    auto value = store_get_sealed(store.auth, kv::bytes_of(key));
    // A failure is turned into text, so the comparison in the test fails and prints the reason.
    if (!value)
      return "<error: " + value.error() + ">";
    // Tells a missing key from a stored empty text, which pref_get answers alike with "".
    if (!value->has_value())
      return "<absent>";
    return std::string((*value)->begin(), (*value)->end());
  }
};

TEST_F(PrefsTest, AnyTextComesBackUnchanged) {
  EXPECT_EQ(call("pref_get", json{{"key", "qz_realm"}}), resolved(""));
  // The explicit length 10 counts "nul", the zero byte and "inside"; without it the text would end
  // after three characters. One key serves all values, so each put after the first also replaces
  // an earlier value.
  for (const std::string& value : std::vector<std::string>{
           "", "public", "quotes \" and \\ backslash", "new\nline\ttab", "Ünïcode ✓ 日本語 🎮",
           std::string("nul\0inside", 10), R"({"json":"as text"})"}) {
    EXPECT_EQ(call("pref_set", json{{"key", "chat_popout"}, {"value", value}}), resolved(nullptr));
    EXPECT_EQ(call("pref_get", json{{"key", "chat_popout"}}), resolved(value));
  }
  // Keys are exact texts too.
  EXPECT_EQ(call("pref_set", json{{"key", "qz_character_Ünï"}, {"value", "v"}}), resolved(nullptr));
  // Keys are compared as bytes without case folding, so the spelling with a small ü is a
  // different, absent key.
  EXPECT_EQ(call("pref_get", json{{"key", "qz_character_ünï"}}), resolved(""));
  EXPECT_EQ(call("pref_get", json{{"key", "qz_character_Ünï"}}), resolved("v"));
}

TEST_F(PrefsTest, RemoveAnswersNullAlsoForAnAbsentKey) {
  EXPECT_EQ(call("pref_remove", json{{"key", "never_set"}}), resolved(nullptr));
  ASSERT_EQ(call("pref_set", json{{"key", "k"}, {"value", "v"}}), resolved(nullptr));
  EXPECT_EQ(call("pref_remove", json{{"key", "k"}}), resolved(nullptr));
  EXPECT_EQ(call("pref_get", json{{"key", "k"}}), resolved(""));
  // The empty answer above would also fit a stored empty text; this proves the record is gone.
  EXPECT_EQ(stored("k"), "<absent>");
}

TEST_F(PrefsTest, TheSessionAndProfileKeysAreRefusedAndLeftAsTheyAre) {
  for (const std::string key : {"auth_session", "auth_profile", "auth_signin_session"}) {
    // Planted directly because pref_set refuses these keys.
    ASSERT_TRUE(store_put_sealed(store.auth, kv::bytes_of(key), kv::bytes_of("secret")));
    const Answer refused = rejected("preference key `" + key + "` is reserved");
    EXPECT_EQ(call("pref_get", json{{"key", key}}), refused);
    EXPECT_EQ(call("pref_set", json{{"key", key}, {"value", "x"}}), refused);
    EXPECT_EQ(call("pref_remove", json{{"key", key}}), refused);
    // Read after all three refusals, so an overwrite or a removal by one of them would show.
    EXPECT_EQ(stored(key), "secret");
  }
  // Only exact matches are reserved.
  EXPECT_EQ(call("pref_set", json{{"key", "auth_session "}, {"value", "x"}}), resolved(nullptr));
}

TEST_F(PrefsTest, BadArgumentsChangeNothing) {
  // The earlier value lets the end of the test detect a write or removal by a rejected call.
  ASSERT_EQ(call("pref_set", json{{"key", "k"}, {"value", "before"}}), resolved(nullptr));
  struct Case {
    std::string command;
    framework::InvokeBody body;
    std::string expected;
  };
  // Arguments are converted before the command body runs, and `key` is reported ahead of `value`
  // when the body holds neither. In the JSON literals, {"v"} becomes a one-element array, while
  // {{"k", 1}} becomes an object.
  const std::vector<Case> cases = {
      {"pref_set", json{{"key", "k"}},
       "invalid args `value` for command `pref_set`: command pref_set missing required key value"},
      {"pref_set", json{{"key", 1}, {"value", "v"}},
       "invalid args `key` for command `pref_set`: invalid type: integer `1`, expected a string"},
      {"pref_set", json{{"key", "k"}, {"value", nullptr}},
       "invalid args `value` for command `pref_set`: invalid type: null, expected a string"},
      {"pref_set", json{{"key", "k"}, {"value", {"v"}}},
       "invalid args `value` for command `pref_set`: invalid type: sequence, expected a string"},
      {"pref_set", json::array({"k", "v"}),
       "invalid args `key` for command `pref_set`: command pref_set missing required key key"},
      {"pref_set", std::vector<uint8_t>{'k'},
       "invalid args `key` for command `pref_set`: command pref_set expected a value for key key "
       "but the IPC call used a bytes payload"},
      {"pref_remove", json{{"key", true}},
       "invalid args `key` for command `pref_remove`: invalid type: boolean `true`, expected a "
       "string"},
      {"pref_get", json{{"key", {{"k", 1}}}},
       "invalid args `key` for command `pref_get`: invalid type: map, expected a string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(c.command, c.body), rejected(c.expected)) << c.command;
  EXPECT_EQ(stored("k"), "before");
}

TEST_F(PrefsTest, StoredBytesThatAreNotTextOrDoNotOpenAreRefusedAndKept) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // 0xff cannot start a sequence. 0xe2 announces three bytes but two are there, so the text is
  // incomplete from index 2. 0xed 0xa0 would begin a surrogate, which UTF-8 forbids, so the error
  // covers one byte at index 1.
  const std::vector<Case> cases = {
      {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ok\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"a\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
  };
  for (const auto& c : cases) {
    // Sealing takes any bytes, so these values open properly and fail at the text check in
    // pref_get.
    ASSERT_TRUE(store_put_sealed(store.auth, kv::bytes_of("bad"), kv::bytes_of(c.bytes)));
    EXPECT_EQ(call("pref_get", json{{"key", "bad"}}), rejected(c.expected));
    EXPECT_EQ(stored("bad"), c.bytes);
  }
  // Eleven raw bytes, one fewer than the nonce needs, put without sealing.
  ASSERT_TRUE(store.auth.partition.put(kv::bytes_of("short"), kv::bytes_of("12345678901")));
  EXPECT_EQ(call("pref_get", json{{"key", "short"}}), rejected(std::string(kTooShortText)));
  // Forty bytes split into a 12-byte nonce, 12 of ciphertext and a 16-byte tag, so the length
  // checks pass and the tag check has to refuse it.
  ASSERT_TRUE(store.auth.partition.put(kv::bytes_of("forged"), kv::Bytes(40, 7)));
  EXPECT_EQ(call("pref_get", json{{"key", "forged"}}), rejected(std::string(kAeadErrorText)));
}

TEST(Prefs, SurviveARestartOfTheStore) {
  TempDir dir;
  // Each call builds its own application, store, command table and runtime, and these locals end
  // with the call. The directory is what the two calls share. The runtime is declared last and so
  // is destroyed first, before the table and application its work uses.
  auto run = [&](const std::string& command, json args) {
    auto app = framework::TestApp::create();
    app->states().manage(open_store(dir.path()));
    CommandTable table;
    register_core_commands(table);
    Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 1});
    return call_through([&](framework::Invoke c) { return dispatch(table, runtime, std::move(c)); },
                        app, command, std::move(args));
  };
  ASSERT_EQ(run("pref_set", json{{"key", "selectedChannel"}, {"value", "PTR ✓"}}),
            resolved(nullptr));
  EXPECT_EQ(run("pref_get", json{{"key", "selectedChannel"}}), resolved("PTR ✓"));
}

}  // namespace
}  // namespace qz::app

#include "app/channel_flags.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/core_test_fixture.h"

namespace qz::app {
namespace {

using namespace testing;

class ChannelFlagsTest : public CoreFixture {
 protected:
  void put(const std::string& key, const std::string& value) {
    ASSERT_TRUE(store_put_sealed(store.config, kv::bytes_of(key), kv::bytes_of(value)));
  }
  std::string stored(const std::string& key) {
    auto value = store_get_sealed(store.config, kv::bytes_of(key));
    if (!value || !value->has_value())
      return "<none>";
    return std::string((*value)->begin(), (*value)->end());
  }
  Answer load(const std::string& command, const json& channel) {
    return call(command, json{{"channel", channel}});
  }
};

// What each load command answers for a stored text (nullopt: nothing stored).
TEST_F(ChannelFlagsTest, LoadAnswerTable) {
  struct Case {
    std::string command;
    std::string flag;
    std::optional<std::string> stored;
    json channel_extra;
    bool expected;
  };
  const json none = json::object();
  const std::vector<Case> cases = {
      {"load_skip_patch_cmd", "skip_patch", "1", none, true},
      {"load_skip_patch_cmd", "skip_patch", "0", {{"skipPatch", true}}, false},
      {"load_skip_patch_cmd", "skip_patch", "true", none, false},
      {"load_skip_patch_cmd", "skip_patch", std::nullopt, none, false},
      {"load_skip_patch_cmd", "skip_patch", std::nullopt, {{"skipPatch", true}}, true},
      {"load_virtualize_cmd", "virtualize", "1", none, true},
      {"load_virtualize_cmd", "virtualize", "0", none, false},
      {"load_virtualize_cmd", "virtualize", "0", {{"virtualize", true}}, true},
      {"load_virtualize_cmd", "virtualize", " 1", none, false},
      {"load_virtualize_cmd", "virtualize", std::nullopt, none, false},
      {"load_sandbox_cmd", "sandbox", "1", none, true},
      {"load_sandbox_cmd", "sandbox", "0", none, false},
      {"load_sandbox_cmd", "sandbox", "", none, false},
      {"load_sandbox_cmd", "sandbox", std::nullopt, none, true},
      {"load_sandbox_health_cmd", "sandbox_health", "broken", none, true},
      {"load_sandbox_health_cmd", "sandbox_health", "ok", none, false},
      {"load_sandbox_health_cmd", "sandbox_health", "Broken", none, false},
      {"load_sandbox_health_cmd", "sandbox_health", "1", none, false},
      {"load_sandbox_health_cmd", "sandbox_health", std::nullopt, none, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A channel of its own for every case, so nothing carries over.
    const std::string name = "C" + std::to_string(n++);
    if (c.stored)
      put(c.flag + ":" + name, *c.stored);
    json channel = {{"name", name}, {"path", name + "/manifest.qzc"}};
    channel.update(c.channel_extra);
    EXPECT_EQ(load(c.command, channel), resolved(c.expected))
        << c.command << " " << c.stored.value_or("<none>") << " " << c.channel_extra.dump();
  }
}

TEST_F(ChannelFlagsTest, SavesStoreOneOrZeroUnderTheKeyAsGiven) {
  EXPECT_EQ(call("save_skip_patch_cmd", json{{"channelKey", "Beta"}, {"enabled", true}}),
            resolved(nullptr));
  EXPECT_EQ(call("save_virtualize_cmd", json{{"channelKey", " X "}, {"enabled", false}}),
            resolved(nullptr));
  EXPECT_EQ(call("save_sandbox_cmd", json{{"channelKey", ""}, {"enabled", true}}),
            resolved(nullptr));
  EXPECT_EQ(stored("skip_patch:Beta"), "1");
  EXPECT_EQ(stored("virtualize: X "), "0");
  EXPECT_EQ(stored("sandbox:"), "1");
  EXPECT_EQ(call("save_sandbox_cmd", json{{"channelKey", "X"}, {"enabled", 0}}),
            rejected("invalid args `enabled` for command `save_sandbox_cmd`: invalid type: integer "
                     "`0`, expected a boolean"));
  EXPECT_EQ(call("save_sandbox_cmd", json{{"enabled", true}}),
            rejected("invalid args `channelKey` for command `save_sandbox_cmd`: command "
                     "save_sandbox_cmd missing required key channelKey"));
  EXPECT_EQ(stored("sandbox:X"), "<none>");
}

TEST_F(ChannelFlagsTest, TheKeyIsTheTrimmedNameSoASpacedSaveIsNotFound) {
  const json x = {{"name", "X"}, {"path", "x/manifest.qzc"}};
  EXPECT_EQ(load("load_sandbox_cmd", x), resolved(true));  // nothing saved
  ASSERT_EQ(call("save_sandbox_cmd", json{{"channelKey", "X"}, {"enabled", false}}),
            resolved(nullptr));
  EXPECT_EQ(load("load_sandbox_cmd", x), resolved(false));
  EXPECT_EQ(load("load_sandbox_cmd", json{{"name", " X "}, {"path", "x/manifest.qzc"}}),
            resolved(false));

  ASSERT_EQ(call("save_virtualize_cmd", json{{"channelKey", " Y "}, {"enabled", true}}),
            resolved(nullptr));
  EXPECT_EQ(load("load_virtualize_cmd", json{{"name", " Y "}}), resolved(false));
}

TEST_F(ChannelFlagsTest, FallbackKeys) {
  // The public channel: the flag name and the colon alone.
  put("sandbox:", "0");
  EXPECT_EQ(load("load_sandbox_cmd", json{{"name", "Public"}, {"path", " manifest.qzc "}}),
            resolved(false));
  put("sandbox:Public", "1");
  EXPECT_EQ(load("load_sandbox_cmd", json{{"name", "Public"}, {"path", "manifest.qzc"}}),
            resolved(true));
  // Not for any other channel, named or not.
  EXPECT_EQ(load("load_sandbox_cmd", json{{"name", "Beta"}}), resolved(true));
  EXPECT_EQ(load("load_sandbox_cmd", json{{"name", ""}, {"path", "beta/manifest.qzc"}}),
            resolved(true));

  // A named channel falls back to its trimmed path.
  put("skip_patch:beta/manifest.qzc", "1");
  EXPECT_EQ(load("load_skip_patch_cmd", json{{"name", "Beta"}, {"path", " beta/manifest.qzc "}}),
            resolved(true));
  put("skip_patch:Beta", "0");
  EXPECT_EQ(load("load_skip_patch_cmd", json{{"name", "Beta"}, {"path", "beta/manifest.qzc"}}),
            resolved(false));
  // A channel with no name is keyed by its path.
  put("virtualize:dev/manifest.qzc", "1");
  EXPECT_EQ(load("load_virtualize_cmd", json{{"name", " "}, {"path", "dev/manifest.qzc"}}),
            resolved(true));
}

TEST_F(ChannelFlagsTest, AValueThatDoesNotOpenRejectsWithoutAFallback) {
  ASSERT_TRUE(store.config.partition.put(kv::bytes_of("sandbox:Beta"), kv::bytes_of("short")));
  put("sandbox:beta/manifest.qzc", "0");
  EXPECT_EQ(load("load_sandbox_cmd", json{{"name", "Beta"}, {"path", "beta/manifest.qzc"}}),
            rejected(std::string(kTooShortText)));
  // The same through the function the patch run and the launch use.
  auto read = read_channel_flag(store.config, kSandboxFlag,
                                ChannelArg{.path = "beta/manifest.qzc", .name = "Beta"});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), kTooShortText);
}

TEST_F(ChannelFlagsTest, LoadsRejectABadChannelBeforeReadingAnything) {
  EXPECT_EQ(load("load_sandbox_health_cmd", json::array({"", "", 1})),
            rejected("invalid args `channel` for command `load_sandbox_health_cmd`: invalid type: "
                     "integer `1`, expected a boolean"));
  EXPECT_EQ(call("load_virtualize_cmd", json::object()),
            rejected("invalid args `channel` for command `load_virtualize_cmd`: command "
                     "load_virtualize_cmd missing required key channel"));
}

}  // namespace
}  // namespace qz::app

#include "patch/run_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/channel_flags.h"
#include "app/core_test_fixture.h"
#include "app/local_store.h"
#include "app/sealed_partition.h"
#include "base/kv_store.h"
#include "testing/temp_dir.h"

namespace qz::patch {
namespace {

struct Case {
  std::string name;
  app::ChannelArg channel;
  std::optional<std::string> stored;  // the flag's stored text under the channel's key
  bool expected;
};

class RunRulesTest : public ::testing::Test {
 protected:
  void store_flag(std::string_view flag, const app::ChannelArg& channel, const std::string& text) {
    const std::string key = std::string(flag) + ":" + std::string(app::channel_key(channel));
    ASSERT_TRUE(app::store_put_sealed(store_->config, kv::bytes_of(key), kv::bytes_of(text)));
  }

  void check(std::string_view flag,
             const std::vector<Case>& cases,
             bool (*rule)(const app::ChannelArg&, const app::SealedPartition&)) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TempDir dir;
      store_.emplace(app::testing::open_store(dir.path()));
      if (c.stored)
        store_flag(flag, c.channel, *c.stored);
      EXPECT_EQ(rule(c.channel, store_->config), c.expected);
    }
  }

  std::optional<app::LocalStore> store_;
};

const app::ChannelArg kDev{.path = "dev/manifest.qzc", .name = "Dev", .noPatch = true};

TEST_F(RunRulesTest, OnlyDeveloperChannelsWithNoPatchSkip) {
  auto with = [](app::ChannelArg channel, auto change) {
    change(channel);
    return channel;
  };
  check(
      app::kSkipPatchFlag,
      {
          {"no switch, no flag", kDev, std::nullopt, false},
          {"flag 1", kDev, "1", true},
          {"flag 0", kDev, "0", false},
          {"flag other text", kDev, "true", false},
          {"switch on", with(kDev, [](auto& c) { c.skipPatch = true; }), std::nullopt, true},
          {"noPatch off, flag 1", with(kDev, [](auto& c) { c.noPatch = false; }), "1", false},
          {"noPatch off, switch on",
           with(kDev, [](auto& c) { c.noPatch = false, c.skipPatch = true; }), std::nullopt, false},
          {"public with blanks", with(kDev, [](auto& c) { c.path = " manifest.qzc\t"; }), "1",
           false},
          {"public, switch on",
           with(kDev, [](auto& c) { c.path = "manifest.qzc", c.skipPatch = true; }), "1", false},
          {"other case is a developer channel",
           with(kDev, [](auto& c) { c.path = "Manifest.qzc"; }), "1", true},
          {"a folder makes a developer channel",
           with(kDev, [](auto& c) { c.path = "sub/manifest.qzc"; }), "1", true},
      },
      takes_skip_path);
}

TEST_F(RunRulesTest, OnlyDeveloperChannelsAreVirtualised) {
  const app::ChannelArg dev{.path = "dev.qzc", .name = "Dev"};
  app::ChannelArg dev_on = dev;
  dev_on.virtualize = true;
  app::ChannelArg public_on = app::public_channel();
  public_on.virtualize = true;
  check(app::kVirtualizeFlag,
        {
            {"nothing", dev, std::nullopt, false},
            {"flag 1", dev, "1", true},
            {"flag 0", dev, "0", false},
            {"flag other text", dev, "yes", false},
            {"switch on", dev_on, "0", true},
            {"public, switch and flag on", public_on, "1", false},
        },
        virtualizes);
}

TEST_F(RunRulesTest, AStoreThatCannotBeReadMeansNeither) {
  TempDir dir;
  store_.emplace(app::testing::open_store(dir.path()));
  // A value that does not open under the store's seal.
  const std::string key = std::string(app::kSkipPatchFlag) + ":Dev";
  ASSERT_TRUE(store_->config.partition.put(kv::bytes_of(key), kv::bytes_of("1")));
  EXPECT_FALSE(takes_skip_path(kDev, store_->config));
}

}  // namespace
}  // namespace qz::patch

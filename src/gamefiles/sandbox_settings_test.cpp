#include "gamefiles/sandbox_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/channel_flags.h"
#include "app/core_test_fixture.h"
#include "testing/environment.h"
#include "testing/temp_dir.h"

namespace qz::gamefiles {
namespace {

namespace fs = std::filesystem;

const app::ChannelArg kBeta{.path = "beta/manifest.qzc", .name = "Beta"};

// Stores `value` raw (unsealed when `sealed` is false) under the channel's key of `flag`.
void store_flag(const app::LocalStore& store,
                std::string_view flag,
                std::string_view value,
                bool sealed = true) {
  const std::string key = std::string(flag) + ":Beta";
  if (sealed)
    ASSERT_TRUE(app::store_put_sealed(store.config, kv::bytes_of(key), kv::bytes_of(value)));
  else
    ASSERT_TRUE(store.config.partition.put(kv::bytes_of(key), kv::bytes_of(value)));
}

TEST(SandboxEnabled, OnlyForABaseDirectoryInTheUsersDataOrConfigFolder) {
  TempDir dir;
  const app::LocalStore store = app::testing::open_store(dir.path());
  fs::create_directories(dir / "home/.local/share");
  fs::create_directories(dir / "data");
  fs::create_directory_symlink(dir / "data", dir / "data-link");
  struct Case {
    std::string label;
    std::optional<std::string> xdg_data, xdg_config;
    fs::path base_dir;
    bool enabled;
  };
  const std::string data = (dir / "data").string(), config = (dir / "config").string();
  const std::vector<Case> cases = {
      {"in the data folder", data, config, dir / "data/com.quor.launcher", true},
      {"the data folder itself", data, config, dir / "data/", true},
      {"in the config folder", data, config, dir / "config/quor", true},
      {"beside them", data, config, dir / "install", false},
      {"a name that only begins like the data folder", data, config, dir / "database/quor", false},
      {"above the data folder", data, config, dir.path(), false},
      {"through a link to the data folder", data, config, dir / "data-link/quor", true},
      {"dot-dot out of the data folder", data, config, dir / "data/../install", false},
      {"the default data folder", std::nullopt, std::nullopt, dir / "home/.local/share/quor", true},
      {"the default config folder", std::nullopt, std::nullopt, dir / "home/.config/quor", true},
      {"a relative XDG folder counts for nothing", "data", "config", dir / "home/.local/share/quor",
       true},
      {"the XDG folder replaces the default one", data, config, dir / "home/.local/share/quor",
       false},
  };
  test::ScopedEnv home("HOME", (dir / "home").string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::ScopedEnv xdg_data("XDG_DATA_HOME", c.xdg_data);
    test::ScopedEnv xdg_config("XDG_CONFIG_HOME", c.xdg_config);
    const app::PatcherState patcher =
        app::new_patcher_state(c.base_dir, c.base_dir, nullptr, store);
    EXPECT_EQ(sandbox_enabled(patcher, kBeta), c.enabled);
  }
}

TEST(SandboxEnabled, FollowsTheChannelThenItsStoredFlag) {
  TempDir dir;
  test::ScopedEnv xdg_data("XDG_DATA_HOME", (dir / "data").string());
  struct Case {
    std::string label;
    bool channel_asks;
    std::optional<std::string> stored;
    bool sealed;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"no flag stored", false, std::nullopt, true, true},
      {"stored \"1\"", false, "1", true, true},
      {"stored \"0\"", false, "0", true, false},
      {"stored other text", false, "yes", true, false},
      {"stored empty", false, "", true, false},
      {"an unreadable flag", false, "short", false, true},
      {"the channel asks despite \"0\"", true, "0", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir store_dir;
    const app::LocalStore store = app::testing::open_store(store_dir.path());
    if (c.stored)
      store_flag(store, app::kSandboxFlag, *c.stored, c.sealed);
    app::ChannelArg channel = kBeta;
    channel.sandbox = c.channel_asks;
    const app::PatcherState inside =
        app::new_patcher_state(dir / "data/quor", dir / "data/quor", nullptr, store);
    EXPECT_EQ(sandbox_enabled(inside, channel), c.enabled);
    // Outside the data folders nothing turns it on.
    const app::PatcherState outside =
        app::new_patcher_state(dir / "opt/quor", dir / "opt/quor", nullptr, store);
    EXPECT_FALSE(sandbox_enabled(outside, channel));
  }
}

TEST(ReadSandboxHealth, IsBrokenOnlyForTheExactText) {
  struct Case {
    std::string label;
    std::optional<std::string> stored;
    bool sealed;
    Result<bool> health;
  };
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, true, false},
      {"broken", "broken", true, true},
      {"ok", "ok", true, false},
      {"another case", "Broken", true, false},
      {"with a trailing blank", "broken ", true, false},
      {"unreadable", "short", false, fail(std::string(app::kTooShortText))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const app::LocalStore store = app::testing::open_store(dir.path());
    if (c.stored)
      store_flag(store, app::kSandboxHealthFlag, *c.stored, c.sealed);
    EXPECT_EQ(read_sandbox_health(kBeta, store.config), c.health);
  }
}

}  // namespace
}  // namespace qz::gamefiles

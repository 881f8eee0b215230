/*
 * Checks the state values that the launcher's setup registers: what they hold right after start,
 * what a clone shares with the registered value, and that a second registration of a type is
 * refused. Each test begins with the fixture's freshly registered states and reads them by type
 * through managed<T>(). The later tests write to a clone or to a second value and then look at the
 * registered one, which shows whether a write went through a shared cell or stayed in one struct.
 */
#include "launcher/setup_app.h"

#include <gtest/gtest.h>

#include "launcher/launcher_test_fixture.h"

namespace qz::launcher {
namespace {

using namespace app;
using namespace app::testing;
using testing::LauncherFixture;

class ManagedStatesTest : public LauncherFixture {};

TEST_F(ManagedStatesTest, StartUpValues) {
  const PatcherState& patcher = managed<PatcherState>();
  EXPECT_EQ(patcher.vault_dir, dir.path() / "Vault");
  EXPECT_EQ(patcher.game_dir, dir.path() / "Quor");
  EXPECT_EQ(patcher.last_patched_hashes->get(), nullptr);
  EXPECT_FALSE(patcher.last_patched_dir->get().has_value());
  EXPECT_FALSE(patcher.cancel->load());
  // The patcher holds its own handles to the store, and these must name the same partitions as the
  // fixture's store.
  EXPECT_TRUE(patcher.config.partition == store.config.partition);
  EXPECT_TRUE(patcher.mods.partition == store.mods.partition);
  EXPECT_TRUE(patcher.verification.partition == store.verification.partition);

  EXPECT_EQ(managed<game_settings::HotkeysTarget>().channel.get(), public_channel());
  EXPECT_EQ(managed<launch::LogState>().log->get().lines.size(), 0u);
  EXPECT_EQ(managed<auth::SteamState>().client_slot->get(), nullptr);
  EXPECT_FALSE(managed<auth::AuthState>().profile_cache.get().has_value());
  EXPECT_EQ(managed<online::ChatWatchState>().counts->lobby.load(), 0u);
  EXPECT_FALSE(managed<online::ChatWatchState>().watch_task.get().has_value());

  const AppState& state = managed<AppState>();
  // The launcher does not start idle: it counts as checking for updates until something sets
  // another state.
  EXPECT_EQ(state.busy->get(), BusyState::kCheckingForUpdates);
  EXPECT_FALSE(state.running_game_id->get().has_value());
  EXPECT_FALSE(state.game_window->get().has_value());
  EXPECT_EQ(state.game_link_key->get(), nullptr);
  EXPECT_EQ(state.game_link_queue->get(), nullptr);
}

TEST_F(ManagedStatesTest, APatcherCloneSharesTheRecordAndFlagAndCopiesThePaths) {
  PatcherState& registered = managed<PatcherState>();
  {
    PatcherState clone = clone_patcher_state(registered);
    // Setting through the pointer changes the cell that both values hold, while the assignment to
    // game_dir below changes the clone's own path.
    clone.last_patched_hashes->set(
        std::make_shared<const PatchedHashes>(7, FileHashMap{{"bin/game.exe", "ab12"}}));
    // Recorded before game_dir is changed, so the registered value must later show the "Quor" path
    // and not "/elsewhere".
    clone.last_patched_dir->set(clone.game_dir);
    clone.game_dir = "/elsewhere";
    clone.cancel->store(true);
  }  // released: the registered value keeps what the clone shared
  EXPECT_EQ(registered.game_dir, dir.path() / "Quor");
  ASSERT_NE(registered.last_patched_hashes->get(), nullptr);
  EXPECT_EQ(*registered.last_patched_hashes->get(),
            (PatchedHashes{7, FileHashMap{{"bin/game.exe", "ab12"}}}));
  EXPECT_EQ(registered.last_patched_dir->get(), dir.path() / "Quor");
  EXPECT_TRUE(registered.cancel->load());
  // Its partitions still work.
  EXPECT_TRUE(store_put_sealed(registered.config, kv::bytes_of("k"), kv::bytes_of("v")));
}

TEST_F(ManagedStatesTest, AppStateClonesSeeTheSameCells) {
  AppState clone = managed<AppState>();
  clone.running_game_id->set(4242u);
  clone.game_window->set(0x3a00007u);
  clone.busy->set(BusyState::kLaunching);
  const AppState& registered = managed<AppState>();
  EXPECT_EQ(registered.running_game_id->get(), 4242u);
  EXPECT_EQ(registered.game_window->get(), 0x3a00007u);
  EXPECT_EQ(registered.busy->get(), BusyState::kLaunching);
}

TEST_F(ManagedStatesTest, ATypeRegisteredTwiceKeepsItsFirstValue) {
  AppState second = new_app_state();
  // A state unlike the start-up one, so that a replaced registration would show in the last
  // comparison.
  second.busy->set(BusyState::kIdle);
  EXPECT_FALSE(app->states().manage(second));
  EXPECT_EQ(managed<AppState>().busy->get(), BusyState::kCheckingForUpdates);
  // LogState and AppState are both "state" to the commands, and two entries of the registry.
  EXPECT_NE(static_cast<void*>(&managed<launch::LogState>()),
            static_cast<void*>(&managed<AppState>()));
}

}  // namespace
}  // namespace qz::launcher

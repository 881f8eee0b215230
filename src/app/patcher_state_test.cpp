/*
 * Checks the lookup of the last patched record and what a clone of the patcher state carries. The
 * lookup test writes both last-patched cells by hand, standing in for a patch run, and walks a
 * table of directory, record and channel combinations. The other two tests build a state, clone it
 * and compare addresses and sandbox. No HTTP client is passed, as no request is made.
 */
#include "app/patcher_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/channel_arg.h"
#include "app/core_test_fixture.h"
#include "platform/landlock_sandbox.h"
#include "testing/temp_dir.h"

namespace qz::app {
namespace {

namespace fs = std::filesystem;

TEST(PatchedHashesForChannel, AnswersTheRecordOnlyForTheRecordedGameDirectory) {
  TempDir dir;
  // The "/opt/quor" paths are just joined and compared, while the store needs a real directory,
  // hence the temporary one.
  const PatcherState patcher =
      new_patcher_state("/opt/quor", "/opt/quor", nullptr, testing::open_store(dir.path()));
  const ChannelArg ptr{.path = "ptr/manifest.qzc", .name = "PTR"};
  const auto record =
      std::make_shared<const PatchedHashes>(3, FileHashMap{{"Data/UI/a.png", "ab12"}});
  struct Case {
    std::string label;
    std::optional<fs::path> recorded_dir;
    std::shared_ptr<const PatchedHashes> recorded;
    ChannelArg channel;
    bool answered;
  };
  // The directory decides, not the channel's name: " manifest.qzc " named "Other" maps to the
  // public directory and matches. "/opt//quor/Quor" matches because a doubled separator adds no
  // path component.
  const std::vector<Case> cases = {
      {"nothing recorded", std::nullopt, nullptr, public_channel(), false},
      {"a directory without its map", "/opt/quor/Quor", nullptr, public_channel(), false},
      {"a map without its directory", std::nullopt, record, public_channel(), false},
      {"the same channel", "/opt/quor/Quor", record, public_channel(), true},
      {"the same directory by another channel's name", "/opt/quor/Quor", record,
       ChannelArg{.path = " manifest.qzc ", .name = "Other"}, true},
      {"the same components, spelt otherwise", "/opt//quor/Quor", record, public_channel(), true},
      {"another channel", "/opt/quor/Quor", record, ptr, false},
      {"a directory that differs in case", "/opt/quor/quor", record, public_channel(), false},
      {"the other channel's run", "/opt/quor/Quor-PTR", record, ptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both cells are written on every turn, with nullopt or null where the case has none, so
    // nothing lingers from the case before.
    patcher.last_patched_dir->set(c.recorded_dir);
    patcher.last_patched_hashes->set(c.recorded);
    const auto answer = patched_hashes_for_channel(patcher, c.channel);
    // Comparing shared pointers compares addresses, so the recorded object itself must come back,
    // not an equal copy.
    EXPECT_EQ(answer, c.answered ? record : nullptr);
  }
}

TEST(PatcherState, CarriesTheBuiltInServiceAddressesScrambledIntoEveryClone) {
  TempDir dir;
  const PatcherState registered =
      new_patcher_state(dir.path(), dir.path(), nullptr, testing::open_store(dir.path()));
  const PatcherState clone = clone_patcher_state(registered);
  for (const PatcherState* state : {&registered, &clone}) {
    EXPECT_EQ(state->manifest_base_url.reveal().view(), QZ_MANIFEST_BASE_URL);
    EXPECT_EQ(state->skip_manifest_base_url.reveal().view(), QZ_SKIP_MANIFEST_BASE_URL);
    EXPECT_EQ(state->game_file_base_url.reveal().view(), QZ_GAME_FILE_BASE_URL);
    EXPECT_EQ(state->single_file_base_url.reveal().view(), QZ_SINGLE_FILE_BASE_URL);
  }
}

TEST(PatcherState, HoldsTheLandlockSandboxSharedWithEveryClone) {
  TempDir dir;
  const PatcherState registered =
      new_patcher_state(dir.path(), dir.path(), nullptr, testing::open_store(dir.path()));
  // The cast gives null for a missing sandbox as well as for one of another type, so one check
  // covers both.
  EXPECT_NE(dynamic_cast<platform::LandlockSandbox*>(registered.sandbox.get()), nullptr);
  EXPECT_EQ(clone_patcher_state(registered).sandbox, registered.sandbox);
}

}  // namespace
}  // namespace qz::app

/*
 * Tests the path from a command's name to its answer: row lookup, the order in which parameters
 * and states are read, and the texts of rejections. Most calls go through the fixture's table and
 * runtime, some against a second app that lacks most states. The last test uses the launcher's own
 * table instead, which holds no handlers here.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <string>

#include "app/core_test_fixture.h"

namespace qz::app {
namespace {

using namespace testing;

std::string not_managed(std::string_view key, std::string_view command) {
  return "state not managed for field `" + std::string(key) + "` on command `" +
         std::string(command) + "`. You must call `.manage()` before using this command";
}

TEST(CommandTable, EveryNameFindsItsRowAndNothingElseMatches) {
  // Each name must map back to its own index, so a duplicate name would fail here at its second
  // row.
  for (size_t row = 0; row < kCommandCount; ++row)
    EXPECT_EQ(find_command(kCommandNames[row]), row) << kCommandNames[row];
  for (std::string_view name : {"", "Greet", "greet ", "gree", "GREET",
                                "toggle_crash_reporting_cmd_", "plugin:opener|open_url"})
    EXPECT_EQ(find_command(name), std::nullopt) << name;
  // The explicit length 12 keeps the NUL in the view after the 11 characters of `start_patch`; a
  // lookup that stopped at the NUL would see the plain name.
  EXPECT_EQ(find_command(std::string_view("start_patch\0", 12)), std::nullopt);
}

class DispatchTest : public CoreFixture {};

TEST_F(DispatchTest, AMissingStateIsNamedByItsKeyAfterTheParametersBeforeIt) {
  auto bare = framework::TestApp::create();
  // Only the store is registered, so a command needing another state fails on that state.
  bare->states().manage(store);
  auto on_bare = [&](const std::string& command, json args) {
    return call_through(handler(), bare, command, std::move(args));
  };
  // An empty object is accepted as a channel, which lets these calls get as far as the state
  // lookup.
  const json channel = json::object();
  EXPECT_EQ(on_bare("get_busy_state", json::object()),
            rejected(not_managed("state", "get_busy_state")));
  EXPECT_EQ(on_bare("load_skip_patch_cmd", json{{"channel", channel}}),
            rejected(not_managed("patcher", "load_skip_patch_cmd")));
  // The channel comes before the state: its error wins.
  EXPECT_EQ(on_bare("load_skip_patch_cmd", json{{"channel", 1}}),
            rejected("invalid args `channel` for command `load_skip_patch_cmd`: invalid type: "
                     "integer `1`, expected struct ChannelArg"));
  EXPECT_EQ(on_bare("auth_status", json::object()), rejected(not_managed("auth", "auth_status")));
  EXPECT_EQ(on_bare("mod_catalog", json::object()),
            rejected(not_managed("authState", "mod_catalog")));
  EXPECT_EQ(on_bare("chat_refresh_unread", json::object()),
            rejected(not_managed("watchState", "chat_refresh_unread")));
  EXPECT_EQ(on_bare("log_since", json{{"session", 0}, {"cursor", 0}}),
            rejected(not_managed("state", "log_since")));
  EXPECT_EQ(on_bare("maintenance_status", json{{"channel", channel}}),
            rejected(not_managed("authState", "maintenance_status")));
  // The store is present: the preference commands work.
  EXPECT_EQ(on_bare("pref_get", json{{"key", "k"}}), resolved(""));
}

TEST_F(DispatchTest, CancelPatchIsSeenThroughEveryCloneAndChangesNothingElse) {
  PatcherState& registered = managed<PatcherState>();
  // This clone is taken before the cancel and the one below after it, so both directions of
  // sharing are checked.
  PatcherState run_clone = clone_patcher_state(registered);
  EXPECT_FALSE(run_clone.cancel->load());
  EXPECT_EQ(call("cancel_patch"), resolved(nullptr));
  EXPECT_TRUE(run_clone.cancel->load());
  EXPECT_TRUE(clone_patcher_state(registered).cancel->load());
  EXPECT_EQ(call("get_busy_state"), resolved("checking_for_updates"));
  EXPECT_TRUE(app->events().empty());
}

TEST(DispatchCommand, ServesTheLaunchersTableAndRefusesOtherNames) {
  auto app = framework::TestApp::create();
  auto answer = [&](const std::string& command) {
    return call_through(dispatch_command, app, command, json{{"name", "A"}});
  };
  // An unknown name makes `dispatch_command` return false and gets the router's text, while a
  // known name without a handler is answered by the table's own rejection.
  EXPECT_EQ(answer("Greet"), rejected("Command Greet not found"));
  // Nothing registered into the launcher's table in this test binary.
  EXPECT_EQ(answer("greet"), rejected("not implemented: greet"));
}

}  // namespace
}  // namespace qz::app

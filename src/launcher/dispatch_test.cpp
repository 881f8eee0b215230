// The dispatcher over the assembled launcher's states: the commands whose parameters include the
// subsystems' states.
#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "launcher/launcher_test_fixture.h"

namespace qz::launcher {
namespace {

using namespace app;
using namespace app::testing;
using framework::InvokeBody;
using nlohmann::json;
using testing::LauncherFixture;

// Builds the rejection text expected when a command asks for a state that was never managed. `key`
// is the parameter's name, so "game" and "maintenance_status" give "state not managed for field
// `game` on command `maintenance_status`" and so on. Both views are copied into strings first,
// since a string and a string_view do not join with + in the standards before C++26.
std::string not_managed(std::string_view key, std::string_view command) {
  return "state not managed for field `" + std::string(key) + "` on command `" +
         std::string(command) + "`. You must call `.manage()` before using this command";
}

class DispatchTest : public LauncherFixture {};

// Sends every case through the same app and compares the whole answer, so a changed word in a text
// fails here. The cases also pin the order of the steps: the name is matched exactly (neither
// "Greet" nor "greet " with its trailing space is found), then the arguments are read, and the
// body runs last. With both `channel` and `onProgress` wrong, `start_patch` names `channel`.
TEST_F(DispatchTest, TextsOfEveryWayACallCanFail) {
  // The body is an InvokeBody and not plain JSON, so that a case can also carry raw bytes.
  struct Case {
    std::string command;
    InvokeBody body;
    Answer expected;
  };
  // An empty object is enough to pass as a ChannelArg, while null is refused. Cases about a later
  // argument use it to get past `channel`.
  const json channel = json::object();
  // The `cursor` cases mark the edges of u64: -1 is an integer of a wrong value, 1e3 is refused as
  // floating point although it is whole, and 18446744073709551615 (2^64 - 1) is accepted, so that
  // call gets as far as "not implemented". A bytes payload fails only where a key has to be read
  // from it: `greet` refuses it, `default_hotkeys_cmd` does not. Unknown keys such as `extra` are
  // ignored.
  const std::vector<Case> cases = {
      {"Greet", json{{"name", "A"}}, rejected("Command Greet not found")},
      {"", json::object(), rejected("Command  not found")},
      {"greet ", json::object(), rejected("Command greet  not found")},
      {"plugin:opener|open_url", json::object(),
       rejected("Command plugin:opener|open_url not found")},
      {"greet", json{{"name", "Ann"}},
       resolved("Hello, Ann! You've been greeted from the launcher's backend.")},
      {"greet", json{{"name", "Ann"}, {"extra", {1, 2}}, {"more", nullptr}},
       resolved("Hello, Ann! You've been greeted from the launcher's backend.")},
      {"greet", json::object(),
       rejected(
           "invalid args `name` for command `greet`: command greet missing required key name")},
      {"greet", json::array({"Ann"}),
       rejected(
           "invalid args `name` for command `greet`: command greet missing required key name")},
      {"greet", json("Ann"),
       rejected(
           "invalid args `name` for command `greet`: command greet missing required key name")},
      {"greet", json(nullptr),
       rejected(
           "invalid args `name` for command `greet`: command greet missing required key name")},
      {"greet", std::vector<uint8_t>{1, 2, 3},
       rejected("invalid args `name` for command `greet`: command greet expected a value for key "
                "name but the IPC call used a bytes payload")},
      {"greet", json{{"name", 5}},
       rejected("invalid args `name` for command `greet`: invalid type: integer `5`, expected a "
                "string")},
      {"pref_get", json::object(),
       rejected("invalid args `key` for command `pref_get`: command pref_get missing required key "
                "key")},
      {"set_lock_state", json{{"locked", "yes"}},
       rejected("invalid args `locked` for command `set_lock_state`: invalid type: string "
                "\"yes\", expected a boolean")},
      {"set_lock_state", json{{"locked", true}}, rejected("Game not running")},
      {"log_since", json{{"session", 1.0}, {"cursor", 0}},
       rejected("invalid args `session` for command `log_since`: invalid type: floating point "
                "`1.0`, expected u64")},
      {"log_since", json{{"session", 0}, {"cursor", -1}},
       rejected("invalid args `cursor` for command `log_since`: invalid value: integer `-1`, "
                "expected u64")},
      {"log_since", json{{"session", 0}, {"cursor", 1e3}},
       rejected("invalid args `cursor` for command `log_since`: invalid type: floating point "
                "`1000.0`, expected u64")},
      {"log_since", json{{"session", 0}, {"cursor", 18446744073709551615u}},
       rejected("not implemented: log_since")},
      {"start_patch", json{{"channel", channel}},
       rejected("invalid args `onProgress` for command `start_patch`: command start_patch "
                "missing required key onProgress")},
      {"start_patch", json{{"channel", channel}, {"onProgress", "__CHANNEL__:x"}},
       rejected("invalid args `onProgress` for command `start_patch`: invalid channel value "
                "`__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` format")},
      {"start_patch", json{{"channel", channel}, {"onProgress", 3}},
       rejected("invalid args `onProgress` for command `start_patch`: invalid channel value `3`, "
                "expected a string in the `__CHANNEL__:ID` format")},
      {"start_patch", json{{"channel", nullptr}, {"onProgress", 3}},
       rejected("invalid args `channel` for command `start_patch`: invalid type: null, expected "
                "struct ChannelArg")},
      {"start_patch", json{{"channel", channel}, {"onProgress", "__CHANNEL__:7"}},
       rejected("not implemented: start_patch")},
      {"package_mod_cmd", json{{"selectedPaths", {"a", 1}}, {"modName", "m"}, {"channel", channel}},
       rejected("invalid args `selectedPaths` for command `package_mod_cmd`: invalid type: "
                "integer `1`, expected a string")},
      {"package_mod_cmd", json{{"selectedPaths", "a"}, {"modName", "m"}, {"channel", channel}},
       rejected("invalid args `selectedPaths` for command `package_mod_cmd`: invalid type: "
                "string \"a\", expected a sequence")},
      {"save_settings_cmd", json{{"channel", channel}},
       rejected("invalid args `game` for command `save_settings_cmd`: command save_settings_cmd "
                "missing required key game")},
      {"save_settings_cmd", json{{"channel", nullptr}, {"game", json::object()}},
       rejected("invalid args `channel` for command `save_settings_cmd`: invalid type: null, "
                "expected struct ChannelArg")},
      {"save_settings_cmd", json{{"channel", channel}, {"game", json::object()}},
       rejected("not implemented: save_settings_cmd")},
      {"open_chat_window", json{{"options", nullptr}},
       rejected("not implemented: open_chat_window")},
      {"maintenance_status", json{{"channel", channel}},
       rejected("not implemented: maintenance_status")},
      {"toggle_crash_reporting_cmd", json{{"enable", 1}},
       rejected("invalid args `enable` for command `toggle_crash_reporting_cmd`: invalid type: "
                "integer `1`, expected a boolean")},
      {"default_hotkeys_cmd", std::vector<uint8_t>{},
       rejected("not implemented: default_hotkeys_cmd")},
      {"toggle_market", json::object(), rejected("Overlay feature is currently disabled")},
      {"toggle_leaderboard", json::object(), rejected("Overlay feature is currently disabled")},
      {"get_busy_state", json::object(), resolved("checking_for_updates")},
      {"cancel_patch", json::object(), resolved(nullptr)},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a failure. Several cases share a
  // command name, so the printed answers are needed to tell which one failed.
  for (const auto& c : cases)
    EXPECT_EQ(call(c.command, c.body), c.expected) << c.command;
  // None of these touched the busy state or sent an event.
  EXPECT_EQ(call("get_busy_state"), resolved("checking_for_updates"));
  EXPECT_TRUE(app->events().empty());
}

// A state that is absent shows up as a rejection of the call that needs it, naming the parameter
// it would have filled.
TEST_F(DispatchTest, WithEveryOtherStateMaintenanceStatusMissesTheAppStateUnderGame) {
  // This is an app apart from the fixture's, so that the states it holds are just those managed
  // here, with AppState left out.
  auto bare = framework::TestApp::create();
  bare->states().manage(store);
  bare->states().manage(auth::AuthState{});
  bare->states().manage(auth::SteamState{});
  bare->states().manage(new_patcher_state(dir.path(), dir.path(), nullptr, store));
  // The `channel` argument is valid, which leaves the missing state as the cause of the rejection.
  EXPECT_EQ(call_through(handler(), bare, "maintenance_status", json{{"channel", json::object()}}),
            rejected(not_managed("game", "maintenance_status")));
}

// Linux limits a thread's name to 16 bytes with its terminating zero, so the buffer holds any name
// whole. It starts zeroed, so a failed lookup gives an empty string.
std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST_F(DispatchTest, AtOnceCommandsAnswerBeforeDispatchReturnsAndTasksRunOnTheWorkers) {
  // `greet` is the command answered at once: its record is read straight after dispatch, with no
  // wait, so an answer that came later from another thread could be missed here.
  auto greeting = app->call("greet", json{{"name", "A"}});
  ASSERT_TRUE(dispatch(table, runtime, std::move(greeting.invoke)));
  EXPECT_TRUE(greeting.record->answer().has_value());

  // A gate that holds the task's body until the test has looked at the record. Without it a quick
  // worker could answer before the check, and the result would depend on timing. The body captures
  // these locals by reference, so the test waits for its answer before they go out of scope.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  table.set(cmd::steam_check_account, [&](auth::SteamState&) -> Result<json> {
    released.wait();
    // Answers with the name of the thread the body runs on, which is how the test learns that it
    // was a worker.
    return json(thread_name());
  });
  auto check = app->call("steam_check_account", json::object());
  ASSERT_TRUE(dispatch(table, runtime, std::move(check.invoke)));
  // No answer can exist yet, because the body is still waiting. Had dispatch run the body on this
  // thread, it would have blocked above, since the release comes only afterwards.
  EXPECT_FALSE(check.record->answer().has_value());
  release.set_value();
  EXPECT_EQ(wait_answer(*check.record), resolved("qz-worker"));
}

// An exception that left a thread's function would end the process through std::terminate, so
// these rejections also show that it is caught on the way. The text is the command's name followed
// by what() of the exception.
TEST_F(DispatchTest, ABodyThatThrowsRejectsWithTheExceptionsText) {
  // The replacement still takes the string argument, so the call has to carry `name` to get as far
  // as the throw.
  table.set(cmd::greet, [](std::string) -> Result<json> { throw std::runtime_error("boom"); });
  table.set(cmd::auth_status, [](auth::AuthState&, LocalStore&, auth::SteamState&) -> Result<json> {
    throw std::runtime_error("task boom");
  });
  EXPECT_EQ(call("greet", json{{"name", "A"}}), rejected("Command greet failed: boom"));
  EXPECT_EQ(call("auth_status"), rejected("Command auth_status failed: task boom"));
}

TEST_F(DispatchTest, AProgressChannelIsOpenedToTheCallingPage) {
  // Replaces the body so that the call sends something through its channel; the one in the table
  // until now answers "not implemented".
  table.set(cmd::start_patch,
            [](const AppRef&, PatcherState&, AppState&, auth::AuthState&, LocalStore&, ChannelArg,
               framework::Channel progress) -> Result<json> {
              progress.send(json{{"event", "status"}, {"data", "Ready"}});
              // A default json is null, which is why the answer below is resolved(nullptr).
              return json();
            });
  auto patch =
      app->call("start_patch", json{{"channel", json::object()}, {"onProgress", "__CHANNEL__:7"}});
  ASSERT_TRUE(dispatch(table, runtime, std::move(patch.invoke)));
  EXPECT_EQ(wait_answer(*patch.record), resolved(nullptr));
  // The channel's number is the part after the prefix: "__CHANNEL__:7" is read back as channel 7.
  const auto log = patch.record->wait_channel(7);
  EXPECT_EQ(log.messages, (std::vector<json>{{{"event", "status"}, {"data", "Ready"}}}));
  // The body does not end the channel itself, yet after its single message the record is expected
  // to hold an end of 1.
  EXPECT_EQ(log.end, 1u);

  // A call that cannot carry channels is refused at the argument.
  auto bare =
      app->call("start_patch", json{{"channel", json::object()}, {"onProgress", "__CHANNEL__:8"}});
  // The text "__CHANNEL__:8" is well formed, so taking the opener away is the one thing that can
  // make this argument fail.
  bare.invoke.channel_opener = nullptr;
  ASSERT_TRUE(dispatch(table, runtime, std::move(bare.invoke)));
  EXPECT_EQ(wait_answer(*bare.record),
            rejected("invalid args `onProgress` for command `start_patch`: this call cannot carry "
                     "channels"));
}

}  // namespace
}  // namespace qz::launcher

/*
 * Races guarded commands through the command table and checks that one busy value is held at a
 * time, with a state event for each entry and each leave. The guarded commands get small bodies
 * that only enter the guard, and a callback from the test decides what happens while it is held or
 * after it is refused. Tests compare two views of the same run: the answers the calls return and
 * the sequence of busy events the app sent. A refused call must show up in the answers alone.
 */
#include "app/busy_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <latch>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "launcher/launcher_test_fixture.h"

namespace qz::launcher {
namespace {

using namespace app;
using namespace app::testing;
using nlohmann::json;
using testing::LauncherFixture;

// The seven guarded commands, the value each sets, and arguments that every one of them reads.
const std::vector<std::pair<std::string, BusyState>> kGuarded = {
    {"start_patch", BusyState::kPatching},
    {"verify_integrity_cmd", BusyState::kPatching},
    {"reset_external_files_cmd", BusyState::kRestoringFiles},
    {"package_mod_cmd", BusyState::kPackagingMod},
    {"scan_edited_files_cmd", BusyState::kScanningMods},
    {"install_catalog_mod", BusyState::kDownloadingMod},
    {"launch_game_cmd", BusyState::kLaunching},
};
const json kGuardedArgs = {{"channel", json::object()},
                           {"onProgress", "__CHANNEL__:1"},
                           {"selectedPaths", json::array()},
                           {"modName", "m"},
                           {"name", "n"},
                           {"token", "t"}};

// A body for a guarded command: enters the guard with `value`, runs `work` inside it, and
// answers the value's name.
template <class Work>
auto guarded_body(BusyState value, Work work) {
  // Generic in its trailing parameters because the guarded commands have different signatures.
  // Both captures are copies, so the body stays valid in the table after the registering function
  // returns.
  return [value, work](const AppRef& app, auto&&... rest) -> Result<json> {
    // The fold visits each argument and keeps the address of the one whose type is AppState. The
    // `if constexpr` is needed because assigning the address of another type would not compile. A
    // command using this body must take an AppState, or `state` stays null when it is dereferenced
    // below.
    const AppState* state = nullptr;
    (
        [&](auto& param) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(param)>, AppState>)
            state = &param;
        }(rest),
        ...);
    // The guard is a local, so it leaves only after the return value is built, and before the
    // caller receives it.
    auto guard = BusyGuard::enter(app, *state, value);
    if (!guard) {
      work(false);
      return fail(guard.error());
    }
    // Runs with the guard held: a callback that blocks here keeps the app busy for the other
    // commands.
    work(true);
    return json(busy_state_name(value));
  };
}

class BusyGuardTest : public LauncherFixture {
 protected:
  template <class Work>
  void register_guarded(Work work) {
    // Each command receives its own copy of `work`, so anything the commands must share, such as a
    // latch, has to be captured by reference in the callback.
    auto body = [&](BusyState value) { return guarded_body(value, work); };
    table.set(cmd::start_patch, body(BusyState::kPatching));
    table.set(cmd::verify_integrity_cmd, body(BusyState::kPatching));
    table.set(cmd::reset_external_files_cmd, body(BusyState::kRestoringFiles));
    table.set(cmd::package_mod_cmd, body(BusyState::kPackagingMod));
    table.set(cmd::scan_edited_files_cmd, body(BusyState::kScanningMods));
    table.set(cmd::install_catalog_mod, body(BusyState::kDownloadingMod));
    table.set(cmd::launch_game_cmd, body(BusyState::kLaunching));
  }
  // Starts `calls` guarded commands at once and gives their answers.
  std::vector<Answer> race(size_t calls) {
    std::vector<std::shared_ptr<framework::TestCall>> records;
    // All calls start before the first wait, or they would not overlap. The commands repeat by
    // remainder: with 64 calls and 7 commands, start_patch is started 10 times and the other six 9
    // times each.
    for (size_t i = 0; i < calls; ++i)
      records.push_back(begin(kGuarded[i % kGuarded.size()].first, kGuardedArgs));
    std::vector<Answer> answers;
    for (const auto& record : records)
      answers.push_back(wait_answer(*record));
    return answers;
  }
};

TEST_F(BusyGuardTest, SixtyFourRacingCommandsLetExactlyOneIn) {
  constexpr size_t kCalls = 64;
  // Counts the 63 expected refusals. If two calls got in, only 62 would count down, the latch
  // would stop at 1 and both would keep waiting.
  std::latch refused(kCalls - 1);
  // The one that passes holds the guard until every other has been refused.
  register_guarded([&](bool passed) {
    if (passed)
      refused.wait();
    else
      refused.count_down();
  });
  size_t passed = 0;
  std::string passed_value;
  for (const Answer& a : race(kCalls)) {
    if (a.ok) {
      ++passed;
      passed_value = a.value.get<std::string>();
    } else {
      EXPECT_EQ(a, rejected("App is busy"));
    }
  }
  EXPECT_EQ(passed, 1u);
  // The winner may differ between runs, so the expected first event comes from its answer. Exactly
  // two events also shows that the 63 refused calls sent none.
  EXPECT_EQ(payloads(kBusyStateChanged), (std::vector<json>{passed_value, "idle"}));
  EXPECT_EQ(call("get_busy_state"), resolved("idle"));
}

// Here the callback does nothing, so the guard is held briefly and several of a round's 64 calls
// may pass one after another. The number of entries is therefore not fixed and is tallied by name
// from the answers.
TEST_F(BusyGuardTest, EventsLeaveInTheOrderTheStateChanged) {
  register_guarded([](bool) {});
  std::map<std::string, int> passed;
  for (int round = 0; round < 32; ++round) {
    for (const Answer& a : race(64)) {
      if (a.ok)
        ++passed[a.value.get<std::string>()];
      else
        EXPECT_EQ(a, rejected("App is busy"));
    }
  }
  // Every entry is followed by its own leave before the next entry: value, idle, value, idle...
  const auto events = payloads(kBusyStateChanged);
  // Must stop the test on an odd count, since the loop below reads events in pairs and would run
  // past the end.
  ASSERT_EQ(events.size() % 2, 0u);
  std::map<std::string, int> entered;
  for (size_t i = 0; i < events.size(); i += 2) {
    EXPECT_NE(events[i], "idle") << i;
    EXPECT_EQ(events[i + 1], "idle") << i;
    ++entered[events[i].get<std::string>()];
  }
  // The events must account for exactly the commands that answered with success, name by name.
  EXPECT_EQ(entered, passed);
  EXPECT_GE(events.size(), 64u);  // every round lets at least one in
}

// Takes the events from inside the responder, because reading them after the answer had been
// waited for could not tell whether "idle" was sent before or after it.
TEST_F(BusyGuardTest, AFailingCommandIsBackToIdleBeforeItAnswers) {
  table.set(cmd::start_patch,
            [](const AppRef& app, PatcherState&, AppState& state, auth::AuthState&, LocalStore&,
               ChannelArg, framework::Channel) -> Result<json> {
              auto guard = BusyGuard::enter(app, state, BusyState::kPatching);
              if (!guard)
                return fail(guard.error());
              return fail("Failed to fetch manifest (500): boom");
            });
  // What the page could see at the moment the answer arrived.
  std::promise<std::pair<Answer, std::vector<json>>> seen;
  auto patch = app->call("start_patch", kGuardedArgs);
  // The responder has to be replaced before dispatch, which moves the invocation away.
  patch.invoke.responder =
      framework::Responder("start_patch", [&](bool ok, framework::CommandAnswer value) {
        seen.set_value({Answer{ok, std::get<framework::AnswerJson>(std::move(value))},
                        payloads(kBusyStateChanged)});
      });
  ASSERT_TRUE(dispatch(table, runtime, std::move(patch.invoke)));
  // Blocks until the responder has run, which also keeps the promise it refers to alive for long
  // enough.
  auto [answer, events] = seen.get_future().get();
  EXPECT_EQ(answer, rejected("Failed to fetch manifest (500): boom"));
  EXPECT_EQ(events, (std::vector<json>{"patching", "idle"}));
}

TEST_F(BusyGuardTest, ARefusedCommandChangesNothingAndSendsNothing) {
  AppState& state = managed<AppState>();
  // Set directly rather than through the guard, so no event is sent and the check for an empty
  // event list below covers only the refused calls.
  state.busy->set(BusyState::kLaunching);
  register_guarded([](bool) {});
  for (const auto& [command, value] : kGuarded)
    EXPECT_EQ(call(command, kGuardedArgs), rejected("App is busy")) << command;
  EXPECT_EQ(call("get_busy_state"), resolved("launching"));
  EXPECT_TRUE(app->events().empty());
}

TEST_F(BusyGuardTest, EnteringFromCheckingForUpdatesAndTheUpdateChecksOwnLeave) {
  // The copy has to share its busy value with the managed state: an entry made through one is
  // refused through the other.
  AppState update_check = managed<AppState>();  // the update task's clone
  {
    auto guard = BusyGuard::enter(app, managed<AppState>(), BusyState::kDownloadingMod);
    ASSERT_TRUE(guard);
    EXPECT_EQ(call("get_busy_state"), resolved("downloading_mod"));
    EXPECT_EQ(BusyGuard::enter(app, update_check, BusyState::kPatching).error(), "App is busy");
  }  // leaves when let go
  // The guard has already gone back to idle, and this second leave still sends its event, hence
  // two "idle" entries in a row.
  leave_busy(*app, *update_check.busy);
  EXPECT_EQ(payloads(kBusyStateChanged), (std::vector<json>{"downloading_mod", "idle", "idle"}));
}

// The list is indexed by the enumerator's number, so 0 must be "idle" and 2 "patching". An
// enumerator inserted in the middle shifts the names after it.
TEST(BusyState, Names) {
  const std::vector<std::string_view> names = {
      "idle",          "checking_for_updates", "patching",        "packaging_mod",
      "scanning_mods", "downloading_mod",      "restoring_files", "launching"};
  for (uint8_t value = 0; value < names.size(); ++value)
    EXPECT_EQ(busy_state_name(static_cast<BusyState>(value)), names[value]);
}

}  // namespace
}  // namespace qz::launcher

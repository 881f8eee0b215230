/*
 * Checks second-start handling in two layers: the filter and on_second_instance are called
 * directly with made-up arguments, then one test starts a real second process against a claimed
 * primary instance. That last test covers the whole path, from the probe's arguments over the
 * serving thread to a task posted to the main thread, and its hook records whether it ran on that
 * thread.
 */
#include "app/second_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/test_app.h"
#include "platform/process.h"
#include "platform/testing/test_support.h"
#include "testing/environment.h"
#include "testing/temp_dir.h"

namespace qz::app {
namespace {

using platform::testing::Inbox;

std::shared_ptr<framework::TestApp> app_with_main() {
  auto app = framework::TestApp::create({framework::WindowConfig{.label = "main",
                                                                 .url = "index.html",
                                                                 .title = "Quor ZUNT",
                                                                 .min_width = {},
                                                                 .min_height = {}}});
  // EXPECT rather than ASSERT, as ASSERT_* works just in functions that return void.
  EXPECT_TRUE(app->create_window(*app->window_config("main")));
  return app;
}

TEST(SecondInstance, CallbackUrlsAreTheArgumentsWithTheExactPrefixInOrder) {
  // The bare prefix counts as a URL, while a leading space, another letter case or a missing slash
  // does not.
  const struct {
    std::vector<std::string> args, urls;
  } cases[] = {
      {{"/opt/quor/launcher"}, {}},
      {{"/opt/quor/launcher", "daziruda://callback?code=1", "DAZIRUDA://x", "daziruda://"},
       {"daziruda://callback?code=1", "daziruda://"}},
      {{"daziruda://first", "x", "daziruda://second"}, {"daziruda://first", "daziruda://second"}},
      {{"daziruda:/", "daziruda:", " daziruda://x", "Daziruda://x", "daziruda:\\\\x"}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(signin_callback_urls(c.args), c.urls);
}

TEST(SecondInstance, MainIsFocusedAndEveryUrlHandedOver) {
  auto app = app_with_main();
  std::vector<std::string> got;
  on_second_instance(*app, {"/l", "daziruda://a", "b", "daziruda://c"}, "/",
                     [&](std::string url) { got.push_back(std::move(url)); });
  EXPECT_EQ(app->test_window("main")->focus_count(), 1);
  EXPECT_EQ(got, (std::vector<std::string>{"daziruda://a", "daziruda://c"}));
}

TEST(SecondInstance, WithoutAMainWindowUrlsAreStillHandedOver) {
  auto app = framework::TestApp::create();
  std::vector<std::string> got;
  on_second_instance(*app, {"/l", "daziruda://a"}, "/",
                     [&](std::string url) { got.push_back(std::move(url)); });
  EXPECT_EQ(got, std::vector<std::string>{"daziruda://a"});
}

TEST(SecondInstance, ARealSecondStartReachesTheHookOnTheMainThread) {
  TempDir dir;
  auto primary = platform::claim_single_instance(
      {.identifier = "com.quor.probe", .dir = dir.path()}, {.args = {"/l"}, .cwd = "/"});
  ASSERT_TRUE(primary) << primary.error();
  ASSERT_NE(*primary, nullptr);
  // This thread plays the main thread: it runs what the handler posts there.
  auto app = app_with_main();
  const auto main_thread = std::this_thread::get_id();
  Inbox<std::pair<std::string, bool>> hook;  // the URL, and whether it came on the main thread
  (*primary)->serve();
  (*primary)->set_handler(second_instance_handler(app, [&](std::string url) {
    hook.put({std::move(url), std::this_thread::get_id() == main_thread});
  }));

  // The probe gets the primary's directory as XDG_RUNTIME_DIR so that it finds this instance. It
  // has to exit with 0 before run_pending is first called, so the handler must not wait for the
  // main thread.
  Result<int> status = platform::run_process(
      {.argv = {platform::testing::probe_path(), "daziruda://callback?code=1", "DAZIRUDA://x",
                "daziruda://"},
       .env = test::environment_with({"XDG_RUNTIME_DIR=" + dir.path().string()})});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 0);
  // Bounded in rounds, wide enough for a machine busy with other work.
  for (int i = 0; i < 6000 && hook.items().size() < 2; ++i) {
    // 6000 rounds of 10 ms allow at least a minute; the loop stops early once both URLs are in.
    app->run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  using Got = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(hook.wait_for(2), (Got{{"daziruda://callback?code=1", true}, {"daziruda://", true}}));
  // Dropping the primary and draining the queue once more brings out late or repeated deliveries
  // before the final counts: one focus for the start, though it carried two URLs.
  primary->reset();
  app->run_pending();
  EXPECT_EQ(app->test_window("main")->focus_count(), 1);
  EXPECT_EQ(hook.items().size(), 2u) << "nothing more came";
}

}  // namespace
}  // namespace qz::app

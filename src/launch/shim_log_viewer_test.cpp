/*
 * Opens the viewer twice in a test app and checks what each opening leaves in the log state and in
 * the window. Both openings pass no pidfd, so each tail makes a single pass and then clears
 * running, which the test polls for before it looks at the ring.
 */
#include "launch/shim_log_viewer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "framework/test_app.h"
#include "launch/log_state.h"
#include "launch/shim_log_tail.h"
#include "testing/temp_dir.h"

namespace qz::launch {
namespace {

namespace fs = std::filesystem;

TEST(ShimLogViewer, EachOpeningStartsASessionAndShowsTheLogWindowOnce) {
  TempDir dir;
  fs::create_directories(dir.path() / "Settings");
  // "old" and its newline take 4 bytes, so the offset of 4 passed below starts reading exactly at
  // the second line.
  std::ofstream(dir.path() / kShimLogRel) << "old\n12:00:00.123 [3] INFO a.cpp new\n";
  auto app = framework::TestApp::create();
  app->states().manage(LogState{});
  LogState& state = *app->states().get<LogState>();
  const auto log = [&] { return state.log->get(); };

  // Without a process to follow the tail makes one pass, from the offset, and ends.
  open_shim_log_viewer(*app, dir.path(), 42, 4, UniqueFd());
  // The tail clears running as its last act, so once it is false no more lines can arrive.
  for (int round = 0; round < 100'000 && log().running; ++round)
    std::this_thread::sleep_for(kShimLogTailPeriod);
  ShimLog first = log();
  EXPECT_EQ(first.session, 1u);
  EXPECT_EQ(first.game_pid, 42u);
  EXPECT_FALSE(first.running);
  EXPECT_EQ(first.source, (dir.path() / "Settings/quor_shim.log").string());
  ASSERT_EQ(first.lines.size(), 1u);
  EXPECT_EQ(first.lines[0].msg, "new");

  std::shared_ptr<framework::TestWindow> window = app->test_window(kLogWindowLabel);
  ASSERT_NE(window, nullptr);
  const framework::WindowConfig config = window->config();
  EXPECT_EQ(config.url, "/log");
  EXPECT_EQ(config.title, "Quor ZUNT \u2014 Log");
  EXPECT_EQ(config.width, 1200);
  EXPECT_EQ(config.height, 720);
  EXPECT_EQ(config.min_width, 640);
  EXPECT_EQ(config.min_height, 320);
  // The first opening created the window, and the focus call is made only on a window that already
  // exists.
  EXPECT_EQ(window->focus_count(), 0);

  // A second opening clears the ring and focuses the window it finds.
  fs::remove(dir.path() / kShimLogRel);
  // With the log removed the pass finds nothing to read, so an empty ring shows that the line of
  // session 1 was cleared.
  open_shim_log_viewer(*app, dir.path(), 43, 0, UniqueFd());
  for (int round = 0; round < 100'000 && log().running; ++round)
    std::this_thread::sleep_for(kShimLogTailPeriod);
  EXPECT_EQ(log().session, 2u);
  EXPECT_TRUE(log().lines.empty());
  EXPECT_EQ(log().next_seq, 0u);
  EXPECT_EQ(window->focus_count(), 1);
}

}  // namespace
}  // namespace qz::launch

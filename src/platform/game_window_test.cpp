/*
 * Checks that a finder without a reachable server finds no window, even for a live process, and
 * knows none.
 */
#include "platform/game_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "testing/environment.h"

namespace qz::platform {
namespace {

TEST(WindowFinderWithoutDisplay, FindsNothing) {
  // No display named, and one that no server answers.
  for (const char* display : {"", ":65000"}) {
    SCOPED_TRACE(display);
    // Must precede the open, which reads DISPLAY for an empty name; a desktop session could
    // otherwise answer.
    test::ScopedEnv unset("DISPLAY", std::nullopt);
    std::unique_ptr<WindowFinder> finder = open_window_finder(display);
    EXPECT_EQ(finder->find_window(static_cast<uint32_t>(::getpid())), std::nullopt);
    EXPECT_FALSE(finder->is_window(1));
  }
}

}  // namespace
}  // namespace qz::platform

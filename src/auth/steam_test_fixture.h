// For tests of the Steam client: runs the thread "steam-callbacks" on the fake library
// (platform/testing/fake_steam_api.h) with a stop the launcher never uses, and stops it when
// the test ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "auth/steam_client_thread.h"
#include "platform/steam_api.h"
#include "platform/testing/fake_steam_api.h"

namespace qz::auth::testing {

namespace fake = platform::fake_steam;

// The application id the tests start the library with.
inline constexpr uint32_t kTestAppId = 4242;

class SteamThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    // Before this test starts any thread, as the launcher does.
    platform::set_steam_app_environment(kTestAppId);
  }
  void TearDown() override { stop(); }

  void start(const std::string& library = fake::library_path()) {
    thread_ = std::jthread([slot = slot_, library](std::stop_token stop) {
      steam_client_thread(slot, library, std::move(stop));
    });
  }
  // Ends the thread: at once after a failed start, at its next pass after a good one.
  void stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }
  // The published client, once the thread has started it (nullptr if it does not in 5 s).
  std::shared_ptr<SteamClient> client() {
    fake::wait_until([&] { return slot_->get() != nullptr; });
    return slot_->get();
  }

  std::shared_ptr<SteamClientSlot> slot_ = std::make_shared<SteamClientSlot>();
  std::jthread thread_;
};

}  // namespace qz::auth::testing

// For the tests of the assembled launcher without windows: the core's fixture with all eight
// managed states registered as the setup step registers them (every subsystem's set-up included).
#pragma once

#include <utility>

#include "app/core_test_fixture.h"
#include "auth/auth_state.h"
#include "auth/steam_state.h"
#include "game_settings/hotkeys_target.h"
#include "launch/log_state.h"
#include "launcher/setup_app.h"
#include "online/chat_watch_state.h"

namespace qz::launcher::testing {

class LauncherFixture : public app::testing::CoreFixture {
 protected:
  LauncherFixture()
      : CoreFixture([](framework::AppHandle& on, app::LocalStore store, app::PatcherState patcher) {
          manage_states(on, std::move(store), std::move(patcher), nullptr, nullptr);
        }) {}
};

}  // namespace qz::launcher::testing

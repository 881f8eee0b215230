// For the core's tests: a launcher without windows. A real store in a temporary directory, the
// eight managed states registered on an in-process application handle, a command table with the
// core's commands, and a runtime for the task commands.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "app/core_commands.h"
#include "app/dispatch.h"
#include "app/managed_states.h"
#include "base/runtime.h"
#include "base/test_temp_dir.h"
#include "framework/test_app_handle.h"

namespace qz::app::testing {

using framework::testing::Answer;
using framework::testing::rejected;
using framework::testing::resolved;
using nlohmann::json;

inline LocalStore open_store(const std::filesystem::path& base_dir) {
  auto store = open_local_store(base_dir);
  if (!store)
    throw std::runtime_error(store.error());
  return std::move(*store);
}

class CoreFixture : public ::testing::Test {
 protected:
  CoreFixture() : store(open_store(dir.path())) {
    register_core_commands(table);
    manage_states();
  }

  // Registers the eight states as the setup step does.
  void manage_states() {
    auto& states = app->states();
    states.manage(store);
    states.manage(new_patcher_state(dir.path(), dir.path(), nullptr, store));
    states.manage(HotkeysTarget{});
    states.manage(LogState{});
    states.manage(SteamState{});
    states.manage(AuthState{});
    states.manage(ChatWatchState{});
    states.manage(new_app_state());
  }

  template <class S>
  S& managed() {
    return *app->states().get<S>();
  }

  std::future<Answer> start(std::string command, framework::InvokeBody body) {
    return framework::testing::invoke(
        [this](framework::Invoke&& call) { return dispatch(table, runtime, std::move(call)); }, app,
        std::move(command), std::move(body));
  }
  Answer call(std::string command, json args = json::object()) {
    return start(std::move(command), std::move(args)).get();
  }

  TempDir dir;
  LocalStore store;
  std::shared_ptr<framework::testing::TestAppHandle> app =
      std::make_shared<framework::testing::TestAppHandle>();
  CommandTable table;
  Runtime runtime;  // last: joined before the rest goes
};

}  // namespace qz::app::testing

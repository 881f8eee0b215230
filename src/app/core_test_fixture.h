// For the core's tests: a launcher without windows. A real store in a temporary directory, the
// core's managed states registered on the framework's in-process test app (the launcher's tests
// register all eight), a command table with the core's commands, and a runtime for the task
// commands. Calls go through the framework's router (every call allowed), so a name that is no
// command gets the framework's own text.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/core_commands.h"
#include "app/dispatch.h"
#include "app/local_store.h"
#include "app/patcher_state.h"
#include "base/runtime.h"
#include "framework/invoke_router.h"
#include "framework/test_app.h"
#include "testing/temp_dir.h"

namespace qz::app::testing {

using nlohmann::json;

// How a call was answered.
struct Answer {
  bool ok = false;
  json value;  // the result, or the error text as a JSON string
  bool operator==(const Answer&) const = default;
};
inline Answer resolved(json value) {
  return {true, std::move(value)};
}
inline Answer rejected(std::string error) {
  return {false, json(std::move(error))};
}
inline void PrintTo(const Answer& answer, std::ostream* out) {
  *out << (answer.ok ? "resolved " : "rejected ") << answer.value.dump();
}

inline LocalStore open_store(const std::filesystem::path& base_dir) {
  auto store = open_local_store(base_dir);
  if (!store)
    throw std::runtime_error(store.error());
  return std::move(*store);
}

// The payloads of the events named `event` that `app` sent, in order.
inline std::vector<json> payloads(const framework::TestApp& app, std::string_view event) {
  std::vector<json> out;
  for (const auto& sent : app.events()) {
    if (sent.event == event)
      out.push_back(sent.payload);
  }
  return out;
}

// Makes a call of `command` from the window "main" of `app` with `body` and routes it to
// `handler`; the record fills in when the call is answered.
inline std::shared_ptr<framework::TestCall> begin_call(
    const framework::CommandHandler& handler,
    const std::shared_ptr<framework::TestApp>& app,
    const std::string& command,
    framework::InvokeBody body) {
  auto call = app->call(command, json::object());
  call.invoke.body = std::move(body);
  framework::InvokeRouter router([](std::string_view, std::string_view,
                                    const framework::PageOrigin&) -> Result<void> { return {}; },
                                 handler);
  router.route(std::move(call.invoke), framework::CallContext{{true, "qz://localhost/"}, "1"});
  return call.record;
}

inline Answer wait_answer(const framework::TestCall& record) {
  auto answer = record.wait(std::chrono::minutes(2));
  if (!answer)
    return rejected("<no answer>");
  return {answer->ok, std::move(answer->value)};
}

inline Answer call_through(const framework::CommandHandler& handler,
                           const std::shared_ptr<framework::TestApp>& app,
                           const std::string& command,
                           framework::InvokeBody body) {
  return wait_answer(*begin_call(handler, app, command, std::move(body)));
}

// Registers the managed states on `on`, given the store and the patcher state.
using ManageStates =
    std::function<void(framework::AppHandle& on, LocalStore store, PatcherState patcher)>;

// The core's own states as the setup step registers them: the store, the patcher state and the
// app state.
inline void manage_core_states(framework::AppHandle& on, LocalStore store, PatcherState patcher) {
  auto& states = on.states();
  states.manage(std::move(store));
  states.manage(std::move(patcher));
  states.manage(new_app_state());
}

class CoreFixture : public ::testing::Test {
 protected:
  // `manage` registers the states, with the store and a patcher state whose directories lie in
  // the temporary directory.
  explicit CoreFixture(const ManageStates& manage = manage_core_states)
      : store(open_store(dir.path())) {
    register_core_commands(table);
    manage(*app, store, new_patcher_state(dir.path(), dir.path(), nullptr, store));
  }

  template <class S>
  S& managed() {
    return *app->states().get<S>();
  }

  framework::CommandHandler handler() {
    return [this](framework::Invoke call) { return dispatch(table, runtime, std::move(call)); };
  }
  std::shared_ptr<framework::TestCall> begin(const std::string& command,
                                             framework::InvokeBody body) {
    return begin_call(handler(), app, command, std::move(body));
  }
  Answer call(const std::string& command, framework::InvokeBody body = json::object()) {
    return call_through(handler(), app, command, std::move(body));
  }
  std::vector<json> payloads(std::string_view event) const {
    return testing::payloads(*app, event);
  }

  TempDir dir;
  LocalStore store;
  std::shared_ptr<framework::TestApp> app = framework::TestApp::create();
  CommandTable table;
  Runtime runtime;  // last: joined before the rest goes
};

}  // namespace qz::app::testing

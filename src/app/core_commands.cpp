// The commands whose whole behaviour lives with the dispatcher.
#include "app/core_commands.h"

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/patcher_state.h"

namespace qz::app {

namespace {

using nlohmann::json;

Result<json> greet(std::string name) {
  return json(fmt::format("Hello, {}! You've been greeted from the launcher's backend.", name));
}

Result<json> get_busy_state(AppState& state) {
  const BusyState busy = state.busy->get();
  return json(busy_state_name(busy));
}

Result<json> cancel_patch(PatcherState& patcher) {
  // Cancelling is only a request: the flag is set and the call answers null at once, without
  // waiting for a run to notice it. Clones of the patcher state share the flag, so a run already
  // holding one sees the change on its next load.
  patcher.cancel->store(true);
  return json();
}

// Answers both toggle commands. `fail` builds the error side of the result, so the page's call
// rejects.
Result<json> overlay_disabled(const AppRef&, AppState&) {
  return fail(std::string(kOverlayDisabled));
}

}  // namespace

void register_core_commands(CommandTable& table) {
  table.set(cmd::greet, greet);
  table.set(cmd::get_busy_state, get_busy_state);
  table.set(cmd::cancel_patch, cancel_patch);
  table.set(cmd::toggle_market, overlay_disabled);
  table.set(cmd::toggle_leaderboard, overlay_disabled);
  register_pref_commands(table);
  register_flag_commands(table);
  register_window_commands(table);
}

}  // namespace qz::app

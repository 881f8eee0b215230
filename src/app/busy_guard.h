// The busy guard of the seven long commands (start_patch, verify_integrity_cmd,
// reset_external_files_cmd, package_mod_cmd, scan_edited_files_cmd, install_catalog_mod,
// launch_game_cmd): at most one of them works at a time.
//
// Entering checks and stores under one holding of the busy cell's lock and sends
// "busy_state_changed" while still holding it, so two commands cannot both pass and the events
// leave in the order of the changes. Leaving stores idle and sends "idle" the same way. A
// refused command sends nothing and changes nothing.
//
//   auto guard = BusyGuard::enter(app, state, BusyState::kPatching);
//   if (!guard) return fail(guard.error());   // "App is busy"
//   ... the work ...
//   guard->leave();                            // or let the guard go: it leaves then
//   return result;
#pragma once

#include <memory>
#include <string_view>

#include "app/app_state.h"
#include "base/result.h"

namespace qz::framework {
class AppHandle;
}  // namespace qz::framework

namespace qz::app {

inline constexpr std::string_view kAppIsBusy = "App is busy";

class BusyGuard {
 public:
  // Passes when the busy state is idle or checking_for_updates, storing `value`; else fails
  // with "App is busy".
  static Result<BusyGuard> enter(std::shared_ptr<framework::AppHandle> app,
                                 const AppState& state,
                                 BusyState value);

  BusyGuard(BusyGuard&& other) noexcept = default;
  BusyGuard& operator=(BusyGuard&&) = delete;
  ~BusyGuard() { leave(); }

  // Leaves the guard (idle, "busy_state_changed"); later calls do nothing.
  void leave();

 private:
  BusyGuard(std::shared_ptr<framework::AppHandle> app, std::shared_ptr<BusyCell> cell)
      : app_(std::move(app)), cell_(std::move(cell)) {}
  std::shared_ptr<framework::AppHandle> app_;
  std::shared_ptr<BusyCell> cell_;  // null once left
};

// Stores idle and sends "busy_state_changed" with "idle" under the busy cell's lock, whatever
// the value it replaces: how a long command, and the end of the update check, leave.
void leave_busy(framework::AppHandle& app, BusyCell& busy);

}  // namespace qz::app

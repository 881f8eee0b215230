/*
 * Admits one long command at a time by checking and changing the shared busy cell under its lock,
 * and returns the cell to idle when the command leaves.
 */
#include "app/busy_guard.h"

#include "framework/app_handle.h"

namespace qz::app {

Result<BusyGuard> BusyGuard::enter(std::shared_ptr<framework::AppHandle> app,
                                   const AppState& state,
                                   BusyState value) {
  const bool passed = state.busy->with([&](BusyState& current) {
    if (current != BusyState::kIdle && current != BusyState::kCheckingForUpdates)
      return false;
    current = value;
    emit_busy_state(*app, value);
    return true;
  });
  if (!passed)
    return fail(std::string(kAppIsBusy));
  return BusyGuard(std::move(app), state.busy);
}

void BusyGuard::leave() {
  // Moving a shared_ptr empties it, so a moved-from guard stops here too and its destructor sends
  // no early "idle".
  if (cell_ == nullptr)
    return;
  leave_busy(*app_, *cell_);
  cell_.reset();
}

void leave_busy(framework::AppHandle& app, BusyCell& busy) {
  busy.with([&](BusyState& current) {
    current = BusyState::kIdle;
    emit_busy_state(app, BusyState::kIdle);
  });
}

}  // namespace qz::app

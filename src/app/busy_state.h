// What the launcher is doing, by name: the busy state, and the event that reports its changes.
// Outside the process a busy state is only ever its name as a JSON string.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/locked.h"

namespace qz::framework {
class AppHandle;
}  // namespace qz::framework

namespace qz::app {

enum class BusyState : uint8_t {
  kIdle = 0,
  kCheckingForUpdates = 1,
  kPatching = 2,
  kPackagingMod = 3,
  kScanningMods = 4,
  kDownloadingMod = 5,
  kRestoringFiles = 6,
  kLaunching = 7,
};

// The busy cell of `AppState`: the value behind its own lock.
using BusyCell = Locked<BusyState>;

inline constexpr std::string_view kBusyStateChanged = "busy_state_changed";

// "idle", "checking_for_updates", "patching", "packaging_mod", "scanning_mods",
// "downloading_mod", "restoring_files" or "launching".
std::string_view busy_state_name(BusyState state);

// Sends "busy_state_changed" with the state's name to every view. It only queues the event, so
// it may be called while holding the busy cell's lock.
void emit_busy_state(framework::AppHandle& app, BusyState state);

}  // namespace qz::app

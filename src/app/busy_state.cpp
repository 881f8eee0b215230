/*
 * Turns busy states into their names and emits those names as JSON string events.
 */
#include "app/busy_state.h"

#include <array>
#include <nlohmann/json.hpp>

#include "framework/app_handle.h"

namespace qz::app {

std::string_view busy_state_name(BusyState state) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "idle",          "checking_for_updates", "patching",        "packaging_mod",
      "scanning_mods", "downloading_mod",      "restoring_files", "launching"};
  // The enum value is the index, so kNames must follow the enum's order: kPatching is 2 and gives
  // "patching".
  return kNames[static_cast<uint8_t>(state)];
}

void emit_busy_state(framework::AppHandle& app, BusyState state) {
  app.emit(kBusyStateChanged, nlohmann::json(busy_state_name(state)));
}

}  // namespace qz::app

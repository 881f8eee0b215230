/*
 * Gives the app a default LogState, which creates its own log.
 */
#include "launch/setup.h"

#include "launch/log_state.h"

namespace qz::launch {

void setup_launch(framework::AppHandle& app) {
  app.states().manage(LogState{});
}

}  // namespace qz::launch

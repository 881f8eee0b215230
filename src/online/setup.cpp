#include "online/setup.h"

#include "online/chat_watch_state.h"

namespace qz::online {

void setup_online(framework::AppHandle& app) {
  app.states().manage(ChatWatchState{});
}

}  // namespace qz::online

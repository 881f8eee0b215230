#include "auth/steam_client_thread.h"

namespace qz::auth {

void steam_client_thread(std::shared_ptr<SteamClientSlot> slot) {
  slot.reset();
}

}  // namespace qz::auth

#include "game_settings/hotkeys_target.h"

#include "app/patcher_state.h"

namespace qz::game_settings {

std::filesystem::path hotkeys_target_game_dir(const app::PatcherState& patcher,
                                              const HotkeysTarget& target) {
  const app::ChannelArg channel = target.channel.get();
  return app::channel_game_dir(patcher, channel);
}

}  // namespace qz::game_settings

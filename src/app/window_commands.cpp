// The window and folder commands: `set_lock_state` (the overlay's lock button),
// `launcher_base_size` (the configured size of the launcher's window), and `open_channel_dir`
// and `open_app_dir`, which show the player a channel's game directory or the launcher's base
// directory in their file manager.
#include <string_view>

#include "app/app_base_dir.h"
#include "app/app_state.h"
#include "app/core_commands.h"
#include "app/patcher_state.h"
#include "config/app_config.h"
#include "platform/folder_opener.h"

namespace qz::app {

namespace {

using nlohmann::json;

Result<json> to_answer(Result<void> done) {
  if (!done)
    return fail(std::move(done.error()));
  return json();
}

// "locked" is read only to validate it: nothing is sent to the game and no lock state is kept,
// the overlay page keeps its own. The game session fills the running game id while the game runs.
Result<json> set_lock_state(bool /*locked*/, AppState& state) {
  const bool running =
      state.running_game_id->with([](const std::optional<uint32_t>& id) { return id.has_value(); });
  if (!running)
    return fail("Game not running");
  return json();
}

// The configured size, never the window's current one.
Result<json> launcher_base_size(const AppRef& /*app*/) {
  auto size = config::base_window_size(config::generate_app_context().config.windows);
  if (!size)
    return fail(std::move(size.error()));
  return json(*size);
}

// The channel's game directory is made (with its parents) before it is shown.
Result<json> open_channel_dir(PatcherState& patcher, ChannelArg channel) {
  return to_answer(platform::create_and_open_folder(channel_game_dir(patcher, channel)));
}

// The base directory is shown as it is, whether or not it exists.
Result<json> open_app_dir(const AppRef& /*app*/) {
  return to_answer(
      platform::open_folder(app_base_dir(config::generate_app_context().config.identifier)));
}

}  // namespace

void register_window_commands(CommandTable& table) {
  table.set(cmd::set_lock_state, set_lock_state);
  table.set(cmd::launcher_base_size, launcher_base_size);
  table.set(cmd::open_channel_dir, open_channel_dir);
  table.set(cmd::open_app_dir, open_app_dir);
}

}  // namespace qz::app

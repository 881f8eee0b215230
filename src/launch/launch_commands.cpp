/*
 * Gathers what a game launch needs and hands it to launch_game, and passes a text on to the
 * running game over its link. Both command bodies are put in the command table by
 * register_launch_commands and share one constant LaunchEnvironment. A launch collects its inputs
 * first and claims the busy state only around launch_game itself. A message is sealed under the
 * link key and offered to the queue at once; if that is refused, a coroutine on the runtime waits
 * for room while the calling thread blocks on a promise.
 */
#include "launch/launch_commands.h"

#include <boost/asio/awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <future>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "app/busy_guard.h"
#include "base/secret.h"
#include "game_settings/migration.h"
#include "gamefiles/file_hash.h"
#include "gamefiles/root_dir.h"
#include "gamefiles/sandbox_settings.h"
#include "gamefiles/vfs_map.h"
#include "launch/link_message.h"

namespace qz::launch {

namespace {

constexpr std::string_view kDisconnected = "Game IPC disconnected";
constexpr std::string_view kChannelClosed = "channel closed";

Result<framework::AnswerJson> launch_game_cmd(const app::AppRef& app,
                                              const app::PatcherState& registered,
                                              const app::AppState& state,
                                              const app::ChannelArg& channel,
                                              std::string token,
                                              const LaunchEnvironment& environment) {
  // Everything below reads this copy and not `registered`, so the directory, hashes and flags of
  // one launch come from the same state.
  const app::PatcherState patcher = app::clone_patcher_state(registered);
  LaunchInputs inputs;
  inputs.game_dir = app::channel_game_dir(patcher, channel);
  const game_settings::GameSettings settings =
      game_settings::load_or_migrate_settings(inputs.game_dir).game;
  // Must be set before `config` is built, since both game_file_sha1 calls look in this map. It may
  // be null, in which case they hash the files on disk.
  inputs.verified = app::patched_hashes_for_channel(patcher, channel);
  inputs.config = GameConfig{
      .window_mode = settings.window_mode,
      .screen_width = settings.screen_width,
      .screen_height = settings.screen_height,
      .bgm = settings.bgm,
      .fx_sound = settings.fx_sound,
      .visual_effect = settings.visual_effect,
      .texture_quality = settings.texture_quality,
      .game_sha1 = game_file_sha1(patcher, channel, inputs.verified.get(), "quor.dat")
                       .value_or(std::string()),
      .shim_sha1 = game_file_sha1(patcher, channel, inputs.verified.get(), "quor_shim.dll")
                       .value_or(std::string()),
      .channel = channel.name.empty() ? channel.path : channel.name,
  };
  inputs.map_path = gamefiles::vfs_map_path(patcher, channel);
  inputs.vault_dir = patcher.vault_dir;
  inputs.sandboxed = gamefiles::sandbox_enabled(patcher, channel);
  // Needs both: a public channel gets false even with noPatch set. The two flags below take this
  // one value.
  const bool dev_without_patching = !app::is_public_channel(channel) && channel.noPatch;
  inputs.shim_log_flag = dev_without_patching;
  inputs.grant_flag = dev_without_patching;
  inputs.token = std::move(token);

  Result<app::BusyGuard> guard = app::BusyGuard::enter(app, state, app::BusyState::kLaunching);
  if (!guard) {
    // A refused launch goes no further with the token, so it is wiped here before the inputs are
    // dropped.
    wipe(inputs.token);
    return fail(std::move(guard.error()));
  }
  Result<void> launched = launch_game(app, state, patcher.sandbox, inputs, environment);
  // Comes before the result is looked at, so that a failed launch does not leave the launcher
  // busy.
  guard->leave();
  if (!launched)
    return fail(std::move(launched.error()));
  return framework::AnswerJson(nullptr);
}

// Puts `body` into the queue once there is room; answers whether it went in.
boost::asio::awaitable<void> queue_when_room(std::shared_ptr<LinkQueueSender> queue,
                                             std::vector<uint8_t> body,
                                             std::shared_ptr<std::promise<bool>> sent) {
  bool queued = false;
  try {
    queued = co_await queue->sender.send(std::move(body));
  } catch (const boost::system::system_error&) {
    queued = false;  // the runtime's cancellation
  }
  // Reached after a cancellation too, because the waiting call sleeps until it gets an answer.
  sent->set_value(queued);
}

Result<framework::AnswerJson> send_global_message(std::string message,
                                                  const app::AppState& state,
                                                  const LaunchEnvironment& environment) {
  // The key and the queue are read from separate cells, so one may be present without the other;
  // both are tested. The local pointers keep the two objects alive until this call ends, even if
  // the game disconnects meanwhile.
  const std::shared_ptr<LinkKey> key = state.game_link_key->get();
  const std::shared_ptr<LinkQueueSender> queue = state.game_link_queue->get();
  if (!key || !queue)
    return fail(std::string(kDisconnected));
  // Counts bytes, not characters: 8388570 bytes pass and 8388571 are refused. Done ahead of
  // sealing, so no oversized body is built.
  if (message.size() > kMaxGlobalMessage)
    return fail(fmt::format("message too large for the game link: {} bytes (at most {})",
                            message.size(), kMaxGlobalMessage));
  Result<std::vector<uint8_t>> body =
      seal_body(*key, encode_launcher_message(GlobalMessage{std::move(message)}));
  if (!body)
    return fail(std::move(body.error()));
  // A refused body is used again for the waiting send, so a failed attempt must leave `*body`
  // whole.
  if (queue->sender.try_send(*body))
    return framework::AnswerJson(nullptr);
  // Full (or closed): the wait for room is a task on the runtime, which ends it at shutdown;
  // this call waits for its answer on the blocking pool.
  auto sent = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = sent->get_future();
  environment.runtime->spawn_async(
      [queue, sent, held = std::make_shared<std::vector<uint8_t>>(std::move(*body))] {
        // The lambda's call operator is const, and the shared pointer is what still allows moving
        // the body out. Only the first call finds it filled. The coroutine takes its arguments by
        // value, so it does not depend on the lambda staying alive.
        return queue_when_room(queue, std::move(*held), sent);
      });
  bool queued = false;
  try {
    queued = answer.get();
  } catch (const std::future_error&) {
    queued = false;  // dropped: the runtime is shutting down
  }
  if (!queued)
    return fail(std::string(kChannelClosed));
  return framework::AnswerJson(nullptr);
}

}  // namespace

Result<std::string> game_file_sha1(const app::PatcherState& patcher,
                                   const app::ChannelArg& channel,
                                   const app::PatchedHashes* verified,
                                   std::string_view name) {
  // A null map and an empty one are treated alike: both lead to the file on disk.
  if (verified && !verified->hashes.empty()) {
    // The recorded hash is answered as it stands, without a look at the file, even if it is in
    // upper case or empty. A key spelled "Quor.dat" is no hit for "quor.dat", and the file is then
    // hashed.
    auto hit = verified->hashes.find(std::string(name));
    if (hit != verified->hashes.end())
      return hit->second;
  }
  auto root = gamefiles::RootDir::open(app::channel_game_dir(patcher, channel));
  if (!root)
    return fail(std::move(root.error().text));
  auto hash = gamefiles::sha1_file_hex(*root, name);
  if (!hash)
    return fail(std::move(hash.error().text));
  return std::move(*hash);
}

void register_launch_commands(app::CommandTable& table, LaunchEnvironment environment) {
  // Both closures hold this one object, which lives as long as either of them; being const, it can
  // be read by both commands at the same time.
  auto shared = std::make_shared<const LaunchEnvironment>(std::move(environment));
  table.set(app::cmd::launch_game_cmd,
            [shared](const app::AppRef& app, app::PatcherState& patcher, app::AppState& state,
                     app::ChannelArg channel, std::string token) {
              return launch_game_cmd(app, patcher, state, channel, std::move(token), *shared);
            });
  table.set(app::cmd::send_global_message, [shared](std::string message, app::AppState& state) {
    return send_global_message(std::move(message), state, *shared);
  });
}

}  // namespace qz::launch

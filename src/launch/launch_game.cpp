/*
 * Launches the game and hands it over to a background session. `launch_game` makes a new session
 * key, seals the configuration and the map path into the game's environment, checks the game's
 * files, and starts the game either plainly or in a sandbox. The link's socket is bound from a
 * callback while the new process is still held, so the order of key, check, bind and release
 * matters. The process, key, token and socket then move into a session task on the runtime, which
 * shares an alive token with the window watcher. Every failure before that point wipes the login
 * token.
 */
#include "launch/launch_game.h"

#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/hash.h"
#include "base/random.h"
#include "base/secret.h"
#include "gamefiles/root_dir.h"
#include "launch/game_start.h"
#include "launch/game_window_watcher.h"
#include "launch/integrity_check.h"
#include "launch/presence_settings.h"
#include "launch/shim_log_viewer.h"
#include "platform/known_folders.h"
#include "platform/landlock_sandbox.h"

namespace qz::launch {

namespace fs = std::filesystem;

namespace {

// Relative to the game directory, because it is looked up through a `RootDir` opened there.
constexpr std::string_view kShimLog = "Settings/quor_shim.log";

// A view without a copy, so the text must outlive it.
std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The sealed value, or the empty text when it does not seal.
std::string sealed_or_empty(LinkKey& key, const std::string& text) {
  Result<std::string> sealed = seal_hex(key, bytes_of(text));
  return sealed ? std::move(*sealed) : std::string();
}

// Where the shim log viewer starts: the log's current size, 0 when it cannot be read.
uint64_t shim_log_size(const fs::path& game_dir) {
  // A missing directory and a missing log are ordinary here, so both give 0 and the viewer starts
  // at the beginning.
  auto root = gamefiles::RootDir::open(game_dir);
  if (!root)
    return 0;
  auto facts = root->stat(kShimLog);
  return facts ? facts->size : 0;
}

// The game that started, whichever way.
struct Started {
  platform::GameProcess process;
  std::shared_ptr<const platform::SandboxToken> policy;  // kept for the relay under Wine
};

// Both ways of starting end in one type, so the caller need not know which was taken. A plain
// start has no policy.
Result<Started> start(const std::shared_ptr<platform::Sandbox>& sandbox,
                      bool sandboxed,
                      const StartInputs& inputs) {
  if (!sandboxed) {
    Result<platform::GameProcess> game = start_game_plain(inputs);
    if (!game)
      return fail(std::move(game.error()));
    return Started{.process = std::move(*game), .policy = nullptr};
  }
  // A null sandbox means that none was supplied, and a Landlock one is made for this launch.
  // `layer` keeps either alive until the start has returned.
  std::shared_ptr<platform::Sandbox> layer = sandbox;
  if (!layer)
    layer = std::make_shared<platform::LandlockSandbox>();
  Result<SandboxedGame> game = start_game_sandboxed(*layer, inputs);
  if (!game)
    return fail(std::move(game.error()));
  return Started{.process = std::move(game->process), .policy = std::move(game->policy)};
}

}  // namespace

LaunchEnvironment built_in_launch_environment() {
  LaunchEnvironment out;
  out.runtime = &process_runtime();
  out.link = built_in_link_settings();
  out.discord = DiscordPresence{.settings = built_in_presence_settings()};
  // When the executable's own path cannot be found, the relay path keeps its default and the rest
  // of the environment is still usable.
  if (Result<fs::path> exe = platform::executable_path())
    out.relay = exe->parent_path() / "quor-link-relay.exe";
  out.open_shim_log = [](const std::shared_ptr<framework::AppHandle>& app, const fs::path& game_dir,
                         uint32_t game_pid, uint64_t offset, UniqueFd game) {
    open_shim_log_viewer(*app, game_dir, game_pid, offset, std::move(game));
  };
  return out;
}

// Returns once the game has started, not when it ends. `inputs` is changed: the token is wiped on
// failure and moved into the session on success, so one value serves for one launch.
Result<void> launch_game(const std::shared_ptr<framework::AppHandle>& app,
                         const app::AppState& state,
                         const std::shared_ptr<platform::Sandbox>& sandbox,
                         LaunchInputs& inputs,
                         const LaunchEnvironment& environment) {
  // Each early return below goes through this, so no failure leaves the token in memory held by
  // `inputs`.
  auto failed = [&](std::string text) -> Result<void> {
    wipe(inputs.token);
    return fail(std::move(text));
  };

  const fs::path exe_path = inputs.game_dir / "quor.dat";
  struct stat exe_facts;
  // `stat` follows links, so a dangling link counts as missing. A directory or a FIFO passes and
  // is left to the integrity check.
  if (::stat(exe_path.c_str(), &exe_facts) != 0)
    return failed(fmt::format("Game executable not found at {}", exe_path.string()));

  // A copy, so the chosen monitor affects only this launch.
  GameConfig config = inputs.config;
  apply_monitor(config, choose_monitor(*app, config.window_mode));

  SecretKey<32> session_key;
  fill_random(session_key.mutable_bytes());
  // 32 random bytes become 64 hex digits, the form in which the game receives the key.
  std::string key_hex = to_hex(session_key.bytes());
  std::shared_ptr<LinkKey> key = make_link_key(session_key, environment.link.key_mask);
  state.game_link_key->set(key);

  StartInputs start_inputs{
      .exe_path = exe_path,
      .game_dir = inputs.game_dir,
      .vault_dir = inputs.vault_dir,
      .map_path = inputs.map_path,
      .env_pairs = {},
      .grant = inputs.grant_flag,
      .check = nullptr,
      .wine_runner = environment.wine_runner,
      .launcher_env = environment.launcher_env,
      .relay = environment.relay,
      .wine_server_wait = environment.wine_server_wait,
  };
  auto& env_pairs = start_inputs.env_pairs;
  // The order of the sealed values shows in their nonces: the configuration takes counter 0 under
  // the new key and the map path counter 1.
  env_pairs.emplace_back(environment.link.config_var.reveal().str(),
                         sealed_or_empty(*key, game_config_text(config)));
  env_pairs.emplace_back(environment.link.key_var.reveal().str(), key_hex);
  env_pairs.emplace_back(environment.link.map_path_var.reveal().str(),
                         sealed_or_empty(*key, inputs.map_path.string()));
  // The pair above holds its own copy of the key, which the game still needs; `wipe_pairs` clears
  // that one later.
  wipe(key_hex);
  auto wipe_pairs = [&] {
    for (auto& [name, value] : env_pairs)
      wipe(value);
  };

  // Measured before the game starts, so everything the new game logs lies after the offset. A log
  // of 5 bytes gives 5.
  std::optional<ShimLogStart> shim_log_start;
  if (inputs.shim_log_flag)
    shim_log_start =
        ShimLogStart{.game_dir = inputs.game_dir, .offset = shim_log_size(inputs.game_dir)};

  Result<std::shared_ptr<const CheckRecord>> check = run_integrity_check(
      inputs.game_dir, inputs.vault_dir, inputs.verified ? &inputs.verified->hashes : nullptr);
  if (!check) {
    wipe_pairs();
    return failed(std::move(check.error()));
  }
  // Copies the shared pointer, because the session takes over the original further down.
  start_inputs.check = *check;
  // The link's socket carries the game's id in its name; it is bound while the started process
  // waits before the game runs, so the game's first connect finds it.
  std::optional<Result<platform::LinkListener>> listener;
  // Runs inside `start`, so capturing the local listener by reference is enough. Answering false
  // keeps the held game from running. Afterwards an empty `listener` means that the start failed
  // before this point, an error that binding failed, and a value that the socket is ready.
  start_inputs.on_held = [&](pid_t pid) {
    listener.emplace(bind_game_link(environment.link_dir, environment.link.pipe_prefix,
                                    static_cast<uint32_t>(pid)));
    return listener->has_value();
  };
  Result<Started> started = start(sandbox, inputs.sandboxed, start_inputs);
  // Done before either result is looked at, so the key's hex is cleared on success and on failure
  // alike.
  wipe_pairs();
  // A failed bind also makes the start fail, so it is tested first to report the real cause.
  if (listener && !*listener)
    return failed(std::move(listener->error()));
  if (!started)
    return failed(std::move(started.error()));
  // A started game was released by on_held, which answered true with the bound listener.

  std::optional<WineRelay> wine;
  // Only a game under Wine needs the relay. It gets the policy of a sandboxed start, or null after
  // a plain one.
  if (std::holds_alternative<platform::WineRoute>(started->process.route())) {
    wine = WineRelay{.runner = environment.wine_runner,
                     .environment = environment.launcher_env
                                        ? *environment.launcher_env
                                        : wine_relay_environment(environment.link),
                     .program = environment.relay,
                     .policy = started->policy};
  }
  SessionAliveToken alive = std::make_shared<Locked<uint32_t>>(0);
  auto session = std::make_shared<GameSessionInputs>(GameSessionInputs{
      .app = app,
      .runtime = environment.runtime,
      .game = session_game(started->process),
      .launch_token = std::optional<std::string>(std::move(inputs.token)),
      .shim_log_start = std::move(shim_log_start),
      .key = key,
      .open_shim_log = environment.open_shim_log,
      .wine = std::move(wine),
      .link_timings = environment.link_timings,
      .listener = std::make_shared<platform::LinkListener>(std::move(**listener)),
      .check_record = std::move(*check),
      .alive = alive,
      .discord = environment.discord,
  });
  // The shared pointer keeps the lambda copyable although the session's inputs own the game and
  // its socket. The body moves them out, so it may run only once.
  environment.runtime->spawn_async([session]() { return game_session_task(std::move(*session)); });
  start_game_window_watcher(
      GameWindowWatch{.app = app, .alive = alive, .game_window = state.game_window});
  return {};
}

}  // namespace qz::launch

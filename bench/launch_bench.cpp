// The launch command from the call until the stand-in game's shim has connected to the link,
// beside a bare posix_spawn of the same stand-in, with the same environment and variables, until
// it reaches a bare Unix listener. Also printed: the first launch of a fresh game directory (which
// migrates its settings), a sandboxed launch (where Landlock is offered) and, where Wine runs,
// the Windows stand-in through Wine and the relay. Usage: launch_bench [rounds]
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/core_test_fixture.h"
#include "launch/launch_commands.h"
#include "launch/testing/link_server_harness.h"
#include "launch/testing/stand_in.h"
#include "peer_timing.h"
#include "platform/landlock_sandbox.h"
#include "platform/testing/wine_peer.h"
#include "testing/child.h"
#include "testing/environment.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qz;
using launch::testing::StandIn;
using Json = nlohmann::json;

const std::vector<std::string> kScript = {"mask " + launch::testing::kMaskHex, "connect",
                                          "wait_quit", "exit 0"};

std::vector<std::string> own_environment(const fs::path& runtime_dir) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry)
    env.emplace_back(*entry);
  env.push_back("XDG_RUNTIME_DIR=" + runtime_dir.string());
  return env;
}

class Launcher {
 public:
  explicit Launcher(const fs::path& base) : dir_(base), store_(app::testing::open_store(dir_)) {
    fs::permissions(link_dir_.path(), fs::perms::owner_all);
    app::testing::manage_core_states(*app_, store_,
                                     app::new_patcher_state(dir_, dir_, nullptr, store_));
    framework::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    (void)app_->create_window(main);
    app_->run_pending();
    use(own_environment(link_dir_.path()), "");
  }
  ~Launcher() {
    runtime_.shutdown();
    app_->run_pending();
  }

  void use(std::vector<std::string> env, fs::path relay) {
    launch::LaunchEnvironment out;
    out.runtime = &runtime_;
    out.link = launch::built_in_link_settings();
    const launch::testing::Bytes mask = launch::testing::from_hex(launch::testing::kMaskHex);
    out.link.key_mask = Scrambled::of(std::string(mask.begin(), mask.end()));
    out.link_dir = link_dir_.path();
    out.discord.dir = discord_dir_.path();
    out.launcher_env = std::move(env);
    out.relay = std::move(relay);
    launch::register_launch_commands(table_, std::move(out));
  }

  // Seconds from the call until the shim has connected; then the game is told to quit and its
  // session's end awaited. Negative when the launch failed.
  double launch_once(const Json& channel) {
    app::AppState& state = *app_->states().get<app::AppState>();
    const bench::Clock::time_point start = bench::Clock::now();
    app::testing::Answer answer = call("launch_game_cmd", {{"channel", channel}, {"token", "t"}});
    if (!answer.ok) {
      fmt::print(stderr, "launch failed: {}\n", answer.value.dump());
      return -1;
    }
    if (!connected(state))
      return -1;
    const double seconds = bench::seconds_since(start);
    call("send_global_message", {{"message", "quit"}});
    test::eventually([&] {
      app_->run_pending();
      return !state.game_link_key->get() && !state.running_game_id->get();
    });
    return seconds;
  }

  const fs::path& link_dir() const { return link_dir_.path(); }

 private:
  // Whether the game's connection shows in the link cell. The cell is looked at every 50 µs, so
  // the time taken is that of the connect to within as much (a coarser look would add up to its
  // whole period to every launch); bounded by rounds.
  static bool connected(app::AppState& state) {
    for (int round = 0; round < 1'200'000; ++round) {
      if (state.game_link_queue->get())
        return true;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return false;
  }

  app::testing::Answer call(const std::string& command, Json args) {
    return app::testing::call_through(
        [this](framework::Invoke call) { return app::dispatch(table_, runtime_, std::move(call)); },
        app_, command, std::move(args));
  }

  fs::path dir_;
  TempDir link_dir_;
  TempDir discord_dir_;
  app::LocalStore store_;
  std::shared_ptr<framework::TestApp> app_ = framework::TestApp::create();
  app::CommandTable table_;
  Runtime runtime_{Runtime::Options{.workers = 2, .blocking_threads = 4}};
};

// A bare start of the stand-in in `game_dir` and its arrival at a bare listener: seconds.
double bare_start(const fs::path& game_dir, const fs::path& runtime_dir) {
  launch::LinkSettings settings = launch::built_in_link_settings();
  const launch::testing::Bytes session = launch::testing::from_hex(launch::testing::kSessionHex);
  const launch::testing::Bytes mask = launch::testing::from_hex(launch::testing::kMaskHex);
  auto key = launch::make_link_key(SecretKey<32>(std::span<const uint8_t, 32>(session)),
                                   Scrambled::of(std::string(mask.begin(), mask.end())));
  std::vector<std::string> env = own_environment(runtime_dir);
  for (const auto& [name, value] : launch::testing::game_variables(
           settings, *key, launch::testing::kSessionHex, "{}", "/games/vfs-map-Quor.bin"))
    env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : env)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string exe = (game_dir / "quor.dat").string();
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};

  const bench::Clock::time_point start = bench::Clock::now();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, game_dir.c_str());
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return -1;
  const fs::path path = runtime_dir / (settings.pipe_prefix.reveal().str() + std::to_string(pid));
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::listen(listener, 1);
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  const double seconds = bench::seconds_since(start);
  ::close(connection);  // the stand-in's wait ends, and so does the game
  ::close(listener);
  ::unlink(path.c_str());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return seconds;
}

double best(const std::vector<double>& times) {
  return times.empty() ? -1 : *std::min_element(times.begin(), times.end());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  TempDir base(QZ_BINARY_DIR);
  const Json public_channel = {{"path", "manifest.qzc"}};
  const fs::path game_dir = base / "Quor";
  launch::testing::install_stand_in(StandIn::kLinux, game_dir, kScript);

  Launcher launcher(base.path());
  const double first = launcher.launch_once(public_channel);
  std::vector<double> plain;
  std::vector<double> bare;
  for (int r = 0; r < rounds; ++r) {
    plain.push_back(launcher.launch_once(public_channel));
    bare.push_back(bare_start(game_dir, launcher.link_dir()));
  }
  fmt::print("launch_game_cmd until the shim connects, best of {}: {:.1f} ms\n", rounds,
             best(plain) * 1e3);
  fmt::print(
      "bare posix_spawn until the same stand-in reaches a bare listener: {:.1f} ms "
      "(ratio {:.2f})\n",
      best(bare) * 1e3, best(plain) / best(bare));
  fmt::print("first launch of the game directory (its settings migrated): {:.1f} ms\n",
             first * 1e3);

  platform::LandlockSandbox sandbox;
  if (sandbox.create_restricted_token()) {
    test::ScopedEnv data_home("XDG_DATA_HOME", base.path().string());
    fs::create_directories(base / "Vault");
    std::vector<double> boxed;
    for (int r = 0; r < rounds; ++r)
      boxed.push_back(launcher.launch_once(public_channel));
    fmt::print("sandboxed launch until the shim connects: {:.1f} ms\n", best(boxed) * 1e3);
  } else {
    fmt::print("sandboxed launch: no Landlock here\n");
  }

  platform::testing::WinePeer wine(base / "wine");
  if (const std::string why = wine.start(); why.empty()) {
    launch::testing::install_stand_in(StandIn::kWindows, game_dir, kScript);
    launcher.use(wine.environment(), QZ_LINK_RELAY_EXE);
    std::vector<double> wined;
    for (int r = 0; r < std::min(rounds, 3); ++r)
      wined.push_back(launcher.launch_once(public_channel));
    fmt::print("Windows stand-in through Wine until its shim connects: {:.1f} ms\n",
               best(wined) * 1e3);
    wine.wait_for_server();
  } else {
    fmt::print("Wine launch: {}\n", why);
  }
  return 0;
}

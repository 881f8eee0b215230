// For the game session's tests: a test application with "main" open, AppState and a counting
// session-end step (which may hand on to a real one), a private runtime folder for the link, a
// folder for the fake Discord, a fake wall clock, and a runtime that runs one session at a time.
#pragma once

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/app_state.h"
#include "base/runtime.h"
#include "framework/test_app.h"
#include "launch/game_session.h"
#include "launch/log_state.h"
#include "launch/shim_log_viewer.h"
#include "launch/testing/link_bytes.h"
#include "launch/testing/link_server_harness.h"
#include "testing/child.h"
#include "testing/temp_dir.h"

namespace qz::launch::testing {

inline const std::string kTagline = "Quor ZUNT test";
inline const std::string kFirstLink = "https://quorzunt.invalid/?rp=t1";
inline const std::string kUpdateLink = "https://quorzunt.invalid/?rp=t2";
inline const std::string kClientId = "1180000000000000042";
// Limits long enough that the fake Discord always answers first, however busy the machine.
inline const platform::DiscordTimings kPatient{.reply = std::chrono::seconds(60),
                                               .write = std::chrono::seconds(60)};

// A pidfd of `pid`, a child of ours.
inline UniqueFd pidfd_of(pid_t pid) {
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

class SessionHarness {
 public:
  // `end_step` (empty: none) runs as the session-end step after it is counted.
  explicit SessionHarness(SessionEndStep end_step = {}) {
    std::filesystem::permissions(runtime_dir_.path(), std::filesystem::perms::owner_all);
    app_->states().manage(app::new_app_state());
    app_->states().manage(LogState{});
    app_->states().manage(
        SessionEndStep{.run = [this, then = std::move(end_step.run)](
                                  const std::shared_ptr<framework::AppHandle>& app) {
          ++end_steps_;
          if (then)
            then(app);
        }});
    framework::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    if (!app_->create_window(main))
      throw std::runtime_error("no window main");
    app_->run_pending();
    main_ = app_->test_window("main");
  }
  ~SessionHarness() {
    runtime_.shutdown();
    app_->run_pending();  // the window's close, queued for the main thread, holds the app
  }

  // Starts the session of `game`; the link's socket path.
  std::filesystem::path start(GameProcess game,
                              platform::DiscordTimings timings = kPatient,
                              std::optional<std::string> token = "game-token",
                              std::shared_ptr<const void> check_record = nullptr) {
    Result<platform::LinkListener> listener =
        bind_game_link(runtime_dir_.path(), Scrambled::of(kPrefix), game.pid);
    if (!listener)
      throw std::runtime_error(listener.error());
    const std::filesystem::path socket = listener->path();
    state()->game_link_key->set(key_);
    auto inputs = std::make_shared<GameSessionInputs>(GameSessionInputs{
        .app = app_,
        .runtime = &runtime_,
        .game = std::move(game),
        .launch_token = std::move(token),
        .shim_log_start = shim_log_start_,
        .key = key_,
        .open_shim_log = shim_log_start_ ? OpenShimLogViewer(open_viewer) : nullptr,
        .wine = std::nullopt,
        .link_timings = kTestLinkTimings,
        .listener = std::make_shared<platform::LinkListener>(std::move(*listener)),
        .check_record = check_record ? std::move(check_record) : check_record_,
        .alive = alive_,
        .discord = DiscordPresence{
            .settings = PresenceSettings{.client_id = kClientId,
                                         .tagline = kTagline,
                                         .first_link = Scrambled::of(kFirstLink),
                                         .update_link = Scrambled::of(kUpdateLink)},
            .dir = discord_dir_.path(),
            .timings = timings,
            .clock = [this] {
              return std::chrono::system_clock::time_point(std::chrono::seconds(now_.load()));
            }}});
    check_record_.reset();  // the session holds it now
    runtime_.spawn_async([inputs]() { return game_session_task(std::move(*inputs)); });
    return socket;
  }

  // From the next start on, the game's OpenShimLog opens the real log viewer on `start`.
  void view_shim_log(ShimLogStart start) { shim_log_start_ = std::move(start); }

  // Sets the fake wall clock (Unix seconds).
  void set_time(int64_t seconds) { now_ = seconds; }

  // Whether the session has ended: its end step ran (or the shutdown wound it down) and its hold
  // is gone.
  bool ended() {
    return test::eventually([&] { return app_->holds() == 0; });
  }

  app::AppState* state() { return app_->states().get<app::AppState>(); }
  framework::TestApp& app() { return *app_; }
  int end_steps() const { return end_steps_; }
  uint32_t alive() const { return alive_->get(); }
  const std::filesystem::path& runtime_dir() const { return runtime_dir_.path(); }
  const std::filesystem::path& discord_dir() const { return discord_dir_.path(); }
  Runtime& runtime() { return runtime_; }
  bool main_closed() {
    app_->run_pending();
    return main_ && main_->closed();
  }

 private:
  TempDir runtime_dir_;
  TempDir discord_dir_;
  std::shared_ptr<framework::TestApp> app_ = framework::TestApp::create();
  std::shared_ptr<framework::TestWindow> main_;
  std::shared_ptr<LinkKey> key_ = test_link_key();
  std::shared_ptr<const void> check_record_ = std::make_shared<int>(0);
  SessionAliveToken alive_ = std::make_shared<Locked<uint32_t>>(0);
  std::atomic<int64_t> now_{1'700'000'000};
  std::atomic<int> end_steps_{0};
  std::optional<ShimLogStart> shim_log_start_;
  static void open_viewer(const std::shared_ptr<framework::AppHandle>& app,
                          const std::filesystem::path& game_dir,
                          uint32_t game_pid,
                          uint64_t offset,
                          UniqueFd game) {
    open_shim_log_viewer(*app, game_dir, game_pid, offset, std::move(game));
  }
  // Last: stopped (its tasks ended) before anything they use goes.
  Runtime runtime_{Runtime::Options{.workers = 2, .blocking_threads = 1}};
};

}  // namespace qz::launch::testing

// For the link server's tests and benchmark: a private runtime folder, a test application with
// AppState and PatcherState over a real store, a runtime, and the server of one game, with the
// game session's end of the player-state queue and the page's end of the outbound queue.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/app_state.h"
#include "app/local_store.h"
#include "app/patcher_state.h"
#include "base/runtime.h"
#include "framework/test_app.h"
#include "launch/game_ipc_server.h"
#include "launch/testing/link_bytes.h"
#include "testing/temp_dir.h"

namespace qz::launch::testing {

inline const std::string kMaskHex =
    "0f1e2d3c4b5a69788796a5b4c3d2e1f000112233445566778899aabbccddeeff";
inline const std::string kSessionHex =
    "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
inline const std::string kOtherSessionHex =
    "00a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbe00";
inline const std::string kPrefix = "\\\\.\\pipe\\quor-zunt-lnk-";

inline std::string hex_text(std::string_view text) {
  return hex(Bytes(text.begin(), text.end()));
}

// The link's key of the tests: the session key kSessionHex under the mask kMaskHex.
inline std::shared_ptr<LinkKey> test_link_key() {
  const Bytes mask = from_hex(kMaskHex);
  const Bytes session = from_hex(kSessionHex);
  return make_link_key(SecretKey<32>(std::span<const uint8_t, 32>(session)),
                       Scrambled::of(std::string(mask.begin(), mask.end())));
}

// The link's timings in tests: no tick within a test, a quick look at the check record.
inline const GameLinkTimings kTestLinkTimings{.tick = std::chrono::hours(1),
                                              .liveness = std::chrono::milliseconds(20),
                                              .relay_restart = std::chrono::milliseconds(1000)};

// A PlayerState plaintext whose mode is `mode`.
inline Bytes player_state(uint8_t mode) {
  return Bytes{0x05, 0x02, mode, 12, 0, 0, 0, 1, 1, 2} + Bytes{0, 0, 0};
}

class LinkServerHarness {
 public:
  LinkServerHarness() {
    std::filesystem::permissions(runtime_dir_.path(), std::filesystem::perms::owner_all);
    auto store = app::open_local_store(base_.path());
    if (!store)
      throw std::runtime_error(store.error());
    store_ = std::make_unique<app::LocalStore>(*store);
    app_->states().manage(app::new_app_state());
    app_->states().manage(app::new_patcher_state(base_.path(), base_.path(), nullptr, *store_));
  }

  // Starts the server of `game_pid`; the socket's path, or the listener's failure.
  Result<std::filesystem::path> start(uint32_t game_pid,
                                      std::optional<std::string> token = "game-token",
                                      std::optional<WineRelay> wine = std::nullopt) {
    Result<platform::LinkListener> listener =
        bind_game_link(runtime_dir_.path(), Scrambled::of(kPrefix), game_pid);
    if (!listener)
      return fail(listener.error());
    std::filesystem::path socket = listener->path();
    GameLinkInputs inputs{
        .app = app_,
        .launch_token = std::move(token),
        .shim_log_start = ShimLogStart{.game_dir = "/games/Quor", .offset = 77},
        .key = key_,
        .player_states = states_.sender,
        .check_record = check_record_,
        .game_pid = game_pid,
        .open_shim_log =
            [this](const std::shared_ptr<framework::AppHandle>&, const std::filesystem::path& dir,
                   uint32_t pid, uint64_t offset, UniqueFd) {
              if (dir == "/games/Quor" && offset == 77)
                last_log_pid_ = pid;
              ++log_opened_;
            },
        .wine = std::move(wine),
        .timings = timings,
    };
    task_ = runtime_.spawn_async(
        [inputs = std::move(inputs), listener = std::make_shared<platform::LinkListener>(std::move(
                                         *listener))]() mutable -> boost::asio::awaitable<void> {
          co_await game_ipc_server(std::move(inputs), std::move(*listener));
        });
    return socket;
  }

  std::shared_ptr<LinkQueueSender> sender_cell() {
    return app_->states().get<app::AppState>()->game_link_queue->get();
  }

  // The next PlayerState the session gets; nothing once the queue has closed.
  std::optional<PlayerState> next_state() {
    std::promise<std::optional<PlayerState>> got;
    runtime_.spawn_async([&]() -> boost::asio::awaitable<void> {
      got.set_value(co_await states_.receiver.receive());
    });
    return got.get_future().get();
  }

  // Puts a GlobalMessage into the outbound queue, as the page's command does.
  bool queue_global(const std::string& text) {
    std::shared_ptr<LinkQueueSender> sender = sender_cell();
    if (!sender)
      return false;
    Result<Bytes> body = seal_body(*key_, encode_launcher_message(GlobalMessage{text}));
    return body && sender->sender.try_send(std::move(*body));
  }

  // The launch is over: the server stops at its next accept phase.
  void end_launch() { check_record_.reset(); }
  bool stopped() const { return task_ && task_->finished(); }
  int log_opened() const { return log_opened_; }
  uint32_t last_log_pid() const { return last_log_pid_; }
  app::LocalStore& store() { return *store_; }
  framework::AppHandle& app() { return *app_; }
  const std::filesystem::path& base_dir() const { return base_.path(); }
  // The private runtime folder the link's socket is in (a native game finds it by
  // XDG_RUNTIME_DIR).
  const std::filesystem::path& runtime_dir() const { return runtime_dir_.path(); }
  LinkKey& key() { return *key_; }

  GameLinkTimings timings = kTestLinkTimings;

 private:
  TempDir base_;
  TempDir runtime_dir_;
  std::unique_ptr<app::LocalStore> store_;
  std::shared_ptr<framework::TestApp> app_ = framework::TestApp::create();
  std::shared_ptr<LinkKey> key_ = test_link_key();
  QueueEnds<PlayerState> states_ = make_bounded_queue<PlayerState>(kPlayerStateQueueCapacity);
  std::shared_ptr<int> check_record_ = std::make_shared<int>(0);
  std::atomic<int> log_opened_{0};
  std::atomic<uint32_t> last_log_pid_{0};
  // Last: stopped (its tasks ended) before anything they use goes.
  Runtime runtime_{Runtime::Options{.workers = 2, .blocking_threads = 1}};
  std::optional<TaskHandle> task_;
};

}  // namespace qz::launch::testing

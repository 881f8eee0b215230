/*
 * Runs one game's session as a single coroutine: it starts the link server as a separate task,
 * connects to Discord, then turns queued player states into activities until the game's pidfd
 * reports its exit. The server and the session share the bounded queue, the check record and a
 * wake signal that tells when the server's task has gone. An ordinary exit goes through `end`,
 * which may wait; an exception out of any step goes through `wind_down_now`, which may not. Both
 * finish by emptying the same shared cells.
 */
#include "launch/game_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <random>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/wake_signal.h"
#include "launch/presence.h"

namespace qz::launch {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Whether the process behind `pidfd` has ended, without waiting.
bool has_ended(int pidfd) {
  // A timeout of 0 makes this a plain look: a pidfd polls readable once its process has ended. A
  // failed poll gives -1 and counts as still running.
  pollfd item{.fd = pidfd, .events = POLLIN, .revents = 0};
  return ::poll(&item, 1, 0) > 0;
}

// An operand for `||` that never wins: the timer has no reachable expiry, so this ends only when
// another operand finishes or the task is cancelled.
asio::awaitable<void> wait_forever() {
  asio::steady_timer never(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
}

// Tells the session when the link server's task is over: the last copy of the task's function
// goes when the task has ended, or when the runtime dropped it unrun.
struct ServerEnded {
  // Not copyable, so the signal is given once, when the last shared_ptr to this object goes.
  explicit ServerEnded(std::shared_ptr<WakeSignal> signal) : signal(std::move(signal)) {}
  ServerEnded(const ServerEnded&) = delete;
  ServerEnded& operator=(const ServerEnded&) = delete;
  ~ServerEnded() { signal->notify_one(); }
  std::shared_ptr<WakeSignal> signal;
};

// `ended` is held for as long as the server runs.
asio::awaitable<void> serve(GameLinkInputs inputs,
                            std::shared_ptr<platform::LinkListener> listener,
                            [[maybe_unused]] std::shared_ptr<ServerEnded> ended) {
  co_await game_ipc_server(std::move(inputs), std::move(*listener));
}

class Session {
 public:
  explicit Session(GameSessionInputs inputs) : in_(std::move(inputs)) {}

  // The link server already works while Discord is being connected; states that arrive meanwhile
  // wait in the queue until `watch` takes them.
  asio::awaitable<void> run() {
    start();
    co_await connect_discord();
    presence_.reset();
    co_await watch();
    co_await end();
  }

  // The wind-down at the launcher's shutdown: nothing is awaited.
  void wind_down_now() {
    // Can follow a stop at any step of `run`, so each member is tested before use.
    if (server_)
      server_->cancel();
    record_.reset();
    if (connected_ && discord_)
      discord_->close_now();
    discord_.reset();
    clear_cells();
    hold_.release();
  }

 private:
  void start() {
    hold_ = in_.app->hold();
    state_ = in_.app->states().get<app::AppState>();
    const uint32_t pid = in_.game.pid;
    if (state_)
      state_->running_game_id->set(pid);
    if (in_.alive)
      in_.alive->set(pid);
    if (std::shared_ptr<framework::Window> main = in_.app->get_window("main"))
      (void)main->close();

    auto [sender, receiver] = make_bounded_queue<PlayerState>(kPlayerStateQueueCapacity);
    receiver_.emplace(std::move(receiver));
    // Moved out of `in_`, so that resetting `record_` gives up the session's own hold on the
    // record.
    record_ = std::move(in_.check_record);
    // The server gets its own duplicate of the pidfd, so it does not depend on the session's,
    // which `end` closes.
    GameLinkInputs link{
        .app = in_.app,
        .launch_token = std::move(in_.launch_token),
        .shim_log_start = std::move(in_.shim_log_start),
        .key = in_.key,
        .player_states = std::move(sender),
        .check_record = record_,
        .game_pid = pid,
        .open_shim_log = std::move(in_.open_shim_log),
        .game = std::make_shared<const UniqueFd>(::fcntl(in_.game.pidfd.get(), F_DUPFD_CLOEXEC, 0)),
        .wine = std::move(in_.wine),
        .timings = in_.link_timings,
    };
    if (const auto* wine = std::get_if<platform::WineRoute>(&in_.game.route); wine && link.wine) {
      link.wine->device = wine->device;
      link.wine->inode = wine->inode;
    }
    auto ended = std::make_shared<ServerEnded>(server_ended_);
    server_ = in_.runtime->spawn_async([link = std::move(link), listener = std::move(in_.listener),
                                        ended = std::move(ended)]() -> asio::awaitable<void> {
      // The lambda's captures are const, so `serve` receives copies. They live in the coroutine's
      // frame and do not refer back to the lambda.
      return serve(link, listener, ended);
    });
  }

  asio::awaitable<void> connect_discord() {
    const DiscordPresence& discord = in_.discord;
    const int64_t session_start = unix_seconds(discord.clock);
    discord_ = platform::DiscordIpc::connect(co_await asio::this_coro::executor, discord.dir,
                                             discord.timings);
    if (!discord_)
      co_return;
    if (!co_await discord_->handshake(discord.settings.client_id)) {
      discord_.reset();
      co_return;
    }
    // Set only after the handshake. A cancellation during the handshake leaves `discord_` filled
    // but this false, and no close frame is then sent.
    connected_ = true;
    const SecretText link = discord.settings.first_link.reveal();
    (void)co_await discord_->set_activity(
        static_cast<uint32_t>(::getpid()),
        first_activity(discord.settings.tagline, link.view(), session_start));
  }

  // Until the game exits: its player states become activities, Discord's replies are dropped.
  asio::awaitable<void> watch() {
    auto executor = co_await asio::this_coro::executor;
    // The stream descriptor closes what it is given, so it gets a duplicate; the original is still
    // needed to reap the game.
    asio::posix::stream_descriptor exit(executor,
                                        ::fcntl(in_.game.pidfd.get(), F_DUPFD_CLOEXEC, 0));
    std::mt19937 random{std::random_device{}()};
    enum Source { kExit, kState };
    std::array<Source, 2> order = {kExit, kState};
    for (;;) {
      // Takes off the socket whatever ended the last `discord_readable` wait.
      if (discord_)
        discord_->drop_replies();
      // Exit and states have equal chances in each round. If the game has ended with 3 states
      // queued and no more to come, all three are shown only when the state comes first three
      // times running, 1 chance in 8; otherwise the rest are dropped.
      std::shuffle(order.begin(), order.end(), random);
      bool served = false;
      for (Source source : order) {
        if (source == kExit && has_ended(in_.game.pidfd.get()))
          co_return;
        if (source == kState) {
          if (std::optional<PlayerState> state = receiver_->try_receive()) {
            co_await show(*state);
            served = true;
            break;
          }
        }
      }
      // Looks again without sleeping, so queued states are worked off before the next wait.
      if (served)
        continue;
      // The first wait to finish cancels the others. None of them takes a state, so a cancelled
      // one loses nothing; the next round finds out what happened.
      co_await (exit.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable) ||
                states_ready() || discord_readable());
    }
  }

  asio::awaitable<void> states_ready() {
    // A finished queue brings no more states, so this side steps aside and leaves the waking to
    // the exit and Discord.
    if (receiver_->finished())
      co_await wait_forever();
    else
      co_await receiver_->wait_ready();
  }

  asio::awaitable<void> discord_readable() {
    if (discord_ && discord_->is_open())
      co_await discord_->wait_readable();
    else
      co_await wait_forever();
  }

  asio::awaitable<void> show(const PlayerState& state) {
    if (!connected_ || !discord_ || !discord_->is_open())
      co_return;
    const SecretText link = in_.discord.settings.update_link.reveal();
    std::optional<nlohmann::ordered_json> activity = presence_.update(state, link.view());
    if (activity)
      (void)co_await discord_->set_activity(static_cast<uint32_t>(::getpid()), *activity);
  }

  asio::awaitable<void> end() {
    record_.reset();
    if (server_)
      server_->cancel();
    // Waits until the server's task has gone, so that it is no longer at work when the cells are
    // emptied below.
    co_await server_ended_->wait();
    if (connected_ && discord_)
      co_await discord_->close();
    discord_.reset();
    clear_cells();
    if (const SessionEndStep* step = in_.app->states().get<SessionEndStep>(); step && step->run)
      step->run(in_.app);
    // Does not block: `watch` returned because the pidfd was readable, so the game has already
    // ended and this only collects it.
    siginfo_t info{};
    (void)::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(in_.game.pidfd.get()), &info,
                   WEXITED);
    in_.game.pidfd.reset();
    receiver_.reset();
    hold_.release();
  }

  void clear_cells() {
    if (state_) {
      state_->running_game_id->set(std::nullopt);
      state_->game_window->set(std::nullopt);
    }
    if (in_.alive)
      in_.alive->set(0);
    if (state_) {
      state_->game_link_key->set(nullptr);
      state_->game_link_queue->set(nullptr);
    }
  }

  GameSessionInputs in_;
  framework::AppHold hold_;
  app::AppState* state_ = nullptr;
  std::optional<QueueReceiver<PlayerState>> receiver_;
  std::shared_ptr<const void> record_;
  // Shared because `wind_down_now` does not wait for the server, whose task may signal after the
  // session has gone.
  std::shared_ptr<WakeSignal> server_ended_ = std::make_shared<WakeSignal>();
  std::optional<TaskHandle> server_;
  std::optional<platform::DiscordIpc> discord_;
  bool connected_ = false;
  // Reads `in_` in its initialiser, so `in_` must stay declared before it.
  PresenceMemory presence_{in_.discord.clock};
};

}  // namespace

GameProcess session_game(const platform::GameProcess& started) {
  return GameProcess{.pid = static_cast<uint32_t>(started.pid()),
                     .pidfd = UniqueFd(::fcntl(started.pidfd(), F_DUPFD_CLOEXEC, 0)),
                     .route = started.route()};
}

asio::awaitable<void> game_session_task(GameSessionInputs inputs) {
  Session session(std::move(inputs));
  // A handler cannot contain co_await, which is why the wind-down is an ordinary function. The
  // exception stops here.
  try {
    co_await session.run();
  } catch (...) {
    // The runtime's cancellation (its shutdown), however the waits that saw it report it.
    session.wind_down_now();
  }
}

}  // namespace qz::launch

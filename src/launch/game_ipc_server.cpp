/*
 * Runs the link as nested coroutines. game_ipc_server awaits serve_link, which tends the relay,
 * accepts a peer, checks its process id and hands it to a Connection; control stays in
 * Connection::serve until that connection ends, so the relay and the check record are looked at
 * only between connections. Incoming bytes pass through the frame reader, open_body and
 * decode_game_message, and outgoing messages through seal_body and encode_frame. The inputs, with
 * their key and one-time values, are shared by successive connections, while the frame reader and
 * the outbound queue are new for each.
 */
#include "launch/game_ipc_server.h"

#include <fcntl.h>
#include <unistd.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <utility>
#include <variant>

#include "app/app_state.h"
#include "app/patcher_state.h"
#include "base/kv_store.h"
#include "base/secret.h"
#include "launch/link_frame.h"
#include "platform/life_line_child.h"
#include "platform/runtime_dir.h"

namespace qz::launch {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using Socket = asio::local::stream_protocol::socket;

namespace {

// The most one read takes. A longer frame is put together by the reader over several reads.
constexpr size_t kReadBufferSize = 8192;

// Empties the game-link sender cell when the connection ends, however it ends.
class SenderCellGuard {
 public:
  explicit SenderCellGuard(app::AppState* state) : state_(state) {}
  SenderCellGuard(const SenderCellGuard&) = delete;
  SenderCellGuard& operator=(const SenderCellGuard&) = delete;
  ~SenderCellGuard() {
    if (state_)
      state_->game_link_queue->set(nullptr);
  }
  void publish(std::shared_ptr<LinkQueueSender> sender) {
    if (state_)
      state_->game_link_queue->set(std::move(sender));
  }

 private:
  // Borrowed from the application that the inputs hold, which therefore has to outlive the guard.
  // Null turns publishing and emptying into no-ops.
  app::AppState* state_;
};

// Writes one frame carrying `body`; a failure is ignored (a broken connection shows on reading).
asio::awaitable<void> send_body(Socket& socket, const std::vector<uint8_t>& body) {
  Result<std::vector<uint8_t>> frame = encode_frame(body);
  if (!frame)
    co_return;
  // The error goes into this variable instead of being thrown, so a failed write does not unwind
  // the serve loop.
  boost::system::error_code ignored;
  co_await asio::async_write(socket, asio::buffer(*frame),
                             asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<void> send_message(Socket& socket, LinkKey& key, const LauncherMessage& message) {
  std::vector<uint8_t> plaintext = encode_launcher_message(message);
  Result<std::vector<uint8_t>> body = seal_body(key, plaintext);
  // Wiped before the write is awaited, so the plaintext does not sit in the suspended coroutine
  // while the game is slow to read.
  wipe(plaintext);
  if (body)
    co_await send_body(socket, *body);
}

// Takes exactly 40 characters, the length of a SHA-1 in hex. The ranges are spelled out, so the
// locale plays no part.
bool is_hex_key(std::string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// One connected game.
class Connection {
 public:
  // `inputs` and `random` are kept by reference and must outlive the connection; serve_link keeps
  // both across connections.
  Connection(GameLinkInputs& inputs, Socket socket, std::mt19937& random)
      : in_(inputs), socket_(std::move(socket)), random_(random) {}

  asio::awaitable<void> serve() {
    // The first connection uses the token up even when sealing or writing it fails, so a game that
    // connects again gets none. It goes out before the sender is published, so no queued frame can
    // come ahead of it.
    if (in_.launch_token) {
      // Taken once; the token and the plaintext are wiped as soon as they are sealed.
      std::string token = std::exchange(*in_.launch_token, std::string());
      in_.launch_token.reset();
      std::vector<uint8_t> plaintext = encode_launcher_message(LaunchToken{token});
      wipe(token);
      Result<std::vector<uint8_t>> body = seal_body(*in_.key, plaintext);
      wipe(plaintext);
      if (body)
        co_await send_body(socket_, *body);
    }
    auto [sender, outbound] = make_bounded_queue<std::vector<uint8_t>>(kOutboundQueueCapacity);
    SenderCellGuard cell(in_.app ? in_.app->states().get<app::AppState>() : nullptr);
    cell.publish(std::make_shared<LinkQueueSender>(LinkQueueSender{std::move(sender)}));

    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer tick_timer(executor);
    Clock::time_point next_tick = Clock::now();
    enum Source { kTick, kOutbound, kInbound };
    std::array<Source, 3> order = {kTick, kOutbound, kInbound};
    for (;;) {
      // A new random order on every pass keeps one source that is always ready from starving the
      // other two, because a pass stops at the first source it serves.
      std::shuffle(order.begin(), order.end(), random_);
      bool served = false;
      for (Source source : order) {
        // With a 5 s period, a tick due at 5 s but noticed at 17 s moves next_tick to 10, then 15,
        // then 20, so three ticks go out before the loop is back on schedule.
        if (source == kTick && Clock::now() >= next_tick) {
          // Missed ticks come one after the other until the loop has caught up.
          next_tick += in_.timings.tick;
          co_await send_message(socket_, *in_.key, Tick{});
          served = true;
        } else if (source == kOutbound) {
          // Bodies in this queue are sealed already and need only the frame around them.
          if (std::optional<std::vector<uint8_t>> body = outbound.try_receive()) {
            co_await send_body(socket_, *body);
            served = true;
          }
        } else if (source == kInbound) {
          const Inbound inbound = co_await read_inbound();
          if (inbound == Inbound::kEnded)
            co_return;
          served = inbound == Inbound::kServed;
        }
        if (served)
          break;
      }
      // The wait below is reached only after a full pass found nothing to do, so nothing that was
      // ready is slept on.
      if (served)
        continue;
      tick_timer.expires_at(next_tick);
      // Nothing starts until this is awaited in one of the two races. The waits only report
      // readiness and take no data, so cancelling the losers loses nothing; the next pass does the
      // work.
      auto readable = socket_.async_wait(Socket::wait_read, asio::use_awaitable);
      // A finished queue has nothing more to bring and is left out of the race; reading and ticks
      // go on without it.
      if (outbound.finished()) {
        co_await (std::move(readable) || tick_timer.async_wait(asio::use_awaitable));
      } else {
        co_await (std::move(readable) || tick_timer.async_wait(asio::use_awaitable) ||
                  outbound.wait_ready());
      }
    }
  }

 private:
  enum class Inbound { kNothing, kServed, kEnded };

  // Reads what the game has sent, if anything, and handles every frame it completes.
  asio::awaitable<Inbound> read_inbound() {
    boost::system::error_code ec;
    // Relies on serve_link having made the socket non-blocking: with no data this returns
    // would_block at once instead of holding up the thread.
    const size_t n = socket_.read_some(asio::buffer(buffer_), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again)
      co_return Inbound::kNothing;
    if (ec) {
      co_return Inbound::kEnded;  // the end of the stream, or a read error
    }
    // Bodies are collected first because the reader's callback is a plain function and cannot
    // await handle.
    std::vector<std::vector<uint8_t>> bodies;
    const Result<void> fed =
        reader_.feed(std::span<const uint8_t>(buffer_.data(), n),
                     [&bodies](std::vector<uint8_t> body) { bodies.push_back(std::move(body)); });
    // Frames completed before a framing error are still handled; only then does the error end the
    // connection.
    for (const std::vector<uint8_t>& body : bodies)
      co_await handle(body);
    co_return fed ? Inbound::kServed : Inbound::kEnded;
  }

  asio::awaitable<void> handle(const std::vector<uint8_t>& body) {
    std::optional<std::vector<uint8_t>> plaintext = open_body(*in_.key, body);
    if (!plaintext)
      co_return;
    std::optional<GameMessage> message = decode_game_message(*plaintext);
    // The decoded message is separate from these bytes, so they are wiped before it is acted on,
    // whether decoding worked or not.
    wipe(*plaintext);
    if (!message)
      co_return;
    if (PlayerState* state = std::get_if<PlayerState>(&*message)) {
      // Nothing else is served until the session has room; a session gone drops the state.
      co_await in_.player_states.send(std::move(*state));
    } else if (const auto* forget = std::get_if<ForgetVerification>(&*message)) {
      if (in_.app)
        remove_hash_entry(*in_.app, forget->key);
    } else if (std::holds_alternative<OpenShimLog>(*message)) {
      // The exchange empties the start on the first request, even when there is no viewer to call,
      // so later requests do nothing. The duplicate descriptor is close-on-exec, so programs
      // started later do not inherit it.
      if (std::optional<ShimLogStart> start = std::exchange(in_.shim_log_start, std::nullopt);
          start && in_.open_shim_log)
        in_.open_shim_log(
            in_.app, start->game_dir, in_.game_pid, start->offset,
            in_.game ? UniqueFd(::fcntl(in_.game->get(), F_DUPFD_CLOEXEC, 0)) : UniqueFd());
    }
  }

  GameLinkInputs& in_;
  Socket socket_;
  std::mt19937& random_;
  // Holds an unfinished frame between reads. Being a member, it goes with the connection, so half
  // a frame cannot spill into the next one.
  FrameReader reader_;
  std::array<uint8_t, kReadBufferSize> buffer_{};
};

}  // namespace

Result<platform::LinkListener> bind_game_link(const std::filesystem::path& dir,
                                              const Scrambled& pipe_prefix,
                                              uint32_t game_pid) {
  std::filesystem::path folder = dir;
  if (folder.empty()) {
    Result<std::filesystem::path> runtime = platform::user_runtime_dir();
    if (!runtime)
      return fail(std::move(runtime.error()));
    folder = std::move(*runtime);
  }
  // The process id in the name gives games running side by side a socket each.
  return platform::LinkListener::bind(folder,
                                      pipe_prefix.reveal().str() + std::to_string(game_pid));
}

namespace {

// The relay of a game run through Wine, as the accept phase keeps it: started at once, started
// again `restart` after it ended, stopped when the server stops.
class RelayKeeper {
 public:
  RelayKeeper(const std::optional<WineRelay>& wine,
              const platform::LinkListener& listener,
              uint32_t game_pid,
              std::chrono::milliseconds restart)
      : wine_(wine), restart_(restart) {
    // The arguments are positional: the runner's words, the program, the game's process id,
    // device, inode, then the folder of the socket and not the socket's own path.
    if (wine_) {
      options_.argv = wine_->runner;
      options_.argv.insert(
          options_.argv.end(),
          {wine_->program.string(), std::to_string(game_pid), std::to_string(wine_->device),
           std::to_string(wine_->inode), listener.path().parent_path().string()});
      options_.env = wine_->environment;
      options_.quiet = true;
    }
  }

  // The relay's process id, when one runs.
  std::optional<pid_t> pid() const {
    return child_ ? std::optional<pid_t>(child_->pid()) : std::nullopt;
  }

  // Notices a relay that ended and starts one when it is due; gives when to look again (never
  // without a relay to start).
  std::optional<Clock::time_point> tend(const asio::any_io_executor& executor) {
    if (!wine_)
      return std::nullopt;
    // If an end is noticed at 10.0 s with a restart delay of 1000 ms, due_ becomes 11.0 s; that
    // time is returned, and serve_link wakes for it instead of at its 2 s liveness check.
    if (child_ && child_->ended()) {
      child_.reset();
      end_.reset();
      due_ = Clock::now() + restart_;
    }
    if (!child_ && Clock::now() >= due_) {
      Result<platform::LifeLineChild> child = spawn();
      if (child) {
        child_.emplace(std::move(*child));
        end_.emplace(executor);
        boost::system::error_code ec;
        // The descriptor object closes what it holds, so it gets a duplicate and the child keeps
        // its own. If this fails, ended() never completes, but the relay's end is still noticed on
        // a later call to tend.
        end_->assign(::dup(child_->pidfd()), ec);
      } else {
        // A failed start waits out the same delay, which keeps a runner that cannot start from
        // being tried in a tight loop.
        due_ = Clock::now() + restart_;
      }
    }
    return child_ ? std::nullopt : std::optional<Clock::time_point>(due_);
  }

  // Starts the relay, inside the game's policy when it has one.
  Result<platform::LifeLineChild> spawn() {
    if (!wine_->policy)
      return platform::LifeLineChild::spawn(options_);
    // Without a restriction the relay is not started at all, instead of being started outside the
    // policy. The descriptor lives until this function returns, so it is open throughout the
    // spawn.
    Result<UniqueFd> restriction = wine_->policy->restriction();
    if (!restriction)
      return std::unexpected(std::move(restriction.error()));
    return platform::LifeLineChild::spawn(options_, restriction->get());
  }

  // Ends when the running relay ends; never without one.
  asio::awaitable<void> ended() {
    // A pidfd becomes readable when its process ends.
    if (end_ && end_->is_open()) {
      co_await end_->async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    } else {
      // This timer does not expire in practice; the wait ends by cancellation once another wait in
      // the same race wins.
      asio::steady_timer never(co_await asio::this_coro::executor, Clock::time_point::max());
      co_await never.async_wait(asio::use_awaitable);
    }
  }

  // Hangs up the life line and gives the relay its grace before it is killed.
  asio::awaitable<void> stop() {
    if (!child_)
      co_return;
    child_->hang_up();
    asio::steady_timer grace(co_await asio::this_coro::executor, platform::LifeLineChild::kGrace);
    // Waits only as long as needed: a relay that ends by itself cuts the grace short. If its end
    // cannot be watched, the grace is skipped.
    if (end_ && end_->is_open())
      co_await (ended() || grace.async_wait(asio::use_awaitable));
    // The grace has been spent above, so no more is given here.
    child_->stop(std::chrono::milliseconds(0));
    child_.reset();
  }

 private:
  // Refers to the server's inputs, which outlive the keeper.
  const std::optional<WineRelay>& wine_;
  const std::chrono::milliseconds restart_;
  platform::SpawnOptions options_;
  // Starts as the time of construction, so the first call to tend starts the relay without delay.
  Clock::time_point due_ = Clock::now();
  std::optional<platform::LifeLineChild> child_;  // stopped with its grace if the task is cancelled
  std::optional<asio::posix::stream_descriptor> end_;
};

}  // namespace

namespace {

asio::awaitable<void> serve_link(GameLinkInputs& inputs, platform::LinkListener& listener) {
  auto executor = co_await asio::this_coro::executor;
  // Waits for a peer on a copy of the listening socket; the listener keeps its own.
  asio::local::stream_protocol::acceptor waiting(executor);
  waiting.assign(asio::local::stream_protocol(), ::dup(listener.fd()));
  asio::steady_timer wake(executor);
  std::mt19937 random{std::random_device{}()};
  RelayKeeper relay(inputs.wine, listener, inputs.game_pid, inputs.timings.relay_restart);
  for (;;) {
    if (inputs.check_record.expired()) {
      co_await relay.stop();
      co_return;
    }
    // Comes before accepting, so that a relay just started is known by its process id when its
    // connection is checked.
    const std::optional<Clock::time_point> relay_due = relay.tend(executor);
    std::optional<UniqueFd> peer = listener.accept();
    if (!peer) {
      Clock::time_point at = Clock::now() + inputs.timings.liveness;
      if (relay_due)
        at = std::min(at, *relay_due);
      // Wakes at the earlier of the liveness check and the relay's due time. A new peer or the
      // relay's end cuts the wait short, and the loop then looks at everything again.
      wake.expires_at(at);
      co_await (waiting.async_wait(Socket::wait_read, asio::use_awaitable) ||
                wake.async_wait(asio::use_awaitable) || relay.ended());
      continue;
    }
    // Built anew for each peer, since a restarted relay has a different process id.
    std::vector<pid_t> allowed = {static_cast<pid_t>(inputs.game_pid)};
    if (const std::optional<pid_t> relay_pid = relay.pid())
      allowed.push_back(*relay_pid);
    if (!platform::peer_is_one_of(peer->get(), allowed))
      continue;  // dropped: closed at once
    Socket socket(executor);
    boost::system::error_code ec;
    socket.assign(asio::local::stream_protocol(), peer->release(), ec);
    if (ec)
      continue;
    // read_inbound depends on this: on a blocking socket its read would stall ticks and queued
    // frames until the game sent something.
    socket.non_blocking(true, ec);
    Connection connection(inputs, std::move(socket), random);
    co_await connection.serve();
  }
}

}  // namespace

// Both parameters are taken by value and live in this coroutine's frame, which keeps the
// references held by serve_link, the relay keeper and each connection valid until the task ends.
asio::awaitable<void> game_ipc_server(GameLinkInputs inputs, platform::LinkListener listener) {
  std::exception_ptr ended;
  try {
    co_await serve_link(inputs, listener);
  } catch (const asio::multiple_exceptions& cancelled) {
    ended = cancelled.first_exception();
  }
  // Every wait of a race ended at once (races nest): the task's cancellation, as it is.
  for (;;) {
    // A race of three waits groups as (a || b) || c, so on cancellation the outer exception can
    // hold another multiple_exceptions. Each turn peels off one layer; the first exception of
    // another type leaves the function, and a null one means a plain return.
    try {
      if (ended)
        std::rethrow_exception(ended);
      co_return;
    } catch (const asio::multiple_exceptions& cancelled) {
      ended = cancelled.first_exception();
    }
  }
}

std::vector<std::string> wine_relay_environment(const LinkSettings& settings) {
  // The equals sign is part of each prefix, so hiding a variable FOO drops "FOO=1" but keeps
  // "FOOBAR=1".
  const std::string hidden[] = {settings.config_var.reveal().str() + "=",
                                settings.key_var.reveal().str() + "=",
                                settings.map_path_var.reveal().str() + "="};
  std::vector<std::string> out;
  // The environment array ends with a null pointer. Entries are copied, so the result does not
  // depend on later changes to the environment.
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view variable(*entry);
    if (std::none_of(std::begin(hidden), std::end(hidden),
                     [&](const std::string& name) { return variable.starts_with(name); }))
      out.emplace_back(variable);
  }
  return out;
}

void remove_hash_entry(framework::AppHandle& app, std::string_view text) {
  // The text comes from the game, so anything not shaped like a hash is turned away before the
  // store is touched, and records under other kinds of key cannot be removed this way.
  if (!is_hex_key(text))
    return;
  const app::PatcherState* patcher = app.states().get<app::PatcherState>();
  if (!patcher)
    return;
  (void)patcher->verification.partition.remove(kv::bytes_of(text));
}

}  // namespace qz::launch

#include "online/chat_socket.h"

#include <fmt/format.h>

#include <array>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <optional>
#include <utility>

#include "base/http_client.h"
#include "base/secret.h"
#include "base/url.h"
#include "online/heartbeat.h"
#include "online/service_api.h"
#include "online/unread_summary.h"

namespace qz::online {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kHello = R"({"t":"hello"})";
constexpr std::string_view kPing = "ping";
constexpr std::string_view kHttps = "https://";

// The loop's wait for its sources, on the task's strand. A ring, made on the strand by a
// completion running there, resumes the waiting loop there and then: a frame that has arrived is
// handled on the thread that read it, with no trip through the workers' queue. A ring while the
// loop is not waiting does nothing: the loop looks at every source before it waits. Cancelling
// the task resumes a waiting loop through the strand's queue, never inside the cancellation.
class Bell {
 public:
  explicit Bell(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
          // The waiter's own slot: taking the handler in puts the waiter's state in its slot.
          waiter_.emplace(std::move(handler));
          asio::cancellation_slot slot = waiter_->get_cancellation_slot();
          if (slot.is_connected()) {
            slot.assign([this](asio::cancellation_type) {
              if (auto waiter = take())
                asio::post(executor_, std::move(*waiter));
            });
          }
        },
        token);
  }

  void ring() {
    if (auto waiter = take())
      asio::dispatch(std::move(*waiter));
  }

  const asio::any_io_executor& get_executor() const { return executor_; }

 private:
  std::optional<asio::any_completion_handler<void()>> take() {
    return std::exchange(waiter_, std::nullopt);
  }

  asio::any_io_executor executor_;
  std::optional<asio::any_completion_handler<void()>> waiter_;
};

// What the loop waits for, filled on the task's strand by the pending read and the pending
// refresh wait, each of which rings the bell, and by the heartbeat's timer, which rings it when a
// ping is due. Only the heartbeat's timer, armed once per ping, is due in the reactor, so waiting
// for the next frame costs no timer change.
struct Inbox {
  explicit Inbox(asio::any_io_executor executor) : bell(executor), heartbeat(executor) {}

  Bell bell;
  asio::steady_timer heartbeat;
  std::optional<ws::ReadResult> message;
  bool refresh = false;
  // Set when the run has ended: a refresh wake-up taken after it goes back to the signal.
  bool closed = false;
  std::unique_ptr<asio::cancellation_signal> refresh_wait;

  void ring() { bell.ring(); }

  static void ring_at(const std::shared_ptr<Inbox>& inbox, asio::steady_timer::time_point due) {
    inbox->heartbeat.expires_at(due);
    inbox->heartbeat.async_wait([inbox](boost::system::error_code error) {
      if (!error)
        inbox->ring();
    });
  }

  static void read(const std::shared_ptr<Inbox>& inbox, ws::WebSocket& socket) {
    socket.read_next([inbox](ws::ReadResult result) {
      inbox->message = std::move(result);
      inbox->ring();
    });
  }

  static void await_refresh(const std::shared_ptr<Inbox>& inbox,
                            const std::shared_ptr<WakeSignal>& signal) {
    inbox->refresh_wait = std::make_unique<asio::cancellation_signal>();
    asio::co_spawn(
        inbox->bell.get_executor(),
        [signal]() -> asio::awaitable<void> { co_await signal->wait(); },
        asio::bind_cancellation_slot(inbox->refresh_wait->slot(),
                                     [inbox, signal](std::exception_ptr error) {
                                       if (error)
                                         return;
                                       if (inbox->closed) {
                                         signal->notify_one();
                                         return;
                                       }
                                       inbox->refresh = true;
                                       inbox->ring();
                                     }));
  }
};

// Ends the run's own waits however the run ends: the refresh wait is cancelled (it takes no
// wake-up), and one it already took, or one taken and not yet served, is handed back.
struct InboxCloser {
  std::shared_ptr<Inbox> inbox;
  std::shared_ptr<WakeSignal> signal;
  ~InboxCloser() {
    inbox->closed = true;
    if (inbox->refresh) {
      inbox->refresh = false;
      signal->notify_one();
    }
    if (inbox->refresh_wait)
      inbox->refresh_wait->emit(asio::cancellation_type::terminal);
    inbox->heartbeat.cancel();
  }
};

asio::awaitable<void> throw_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
}

enum Source { kRefresh, kHeartbeat, kMessage, kSources };

}  // namespace

std::string chat_socket_url(std::string_view web_api_base,
                            std::string_view realm,
                            std::string_view token) {
  std::string base(web_api_base);
  if (base.starts_with(kHttps))
    base = "wss://" + base.substr(kHttps.size());
  return fmt::format("{}/{}/chat/client?token={}", base, rest_prefix(realm),
                     encode_component(token));
}

asio::awaitable<Result<void>> run_chat_socket(framework::AppHandle& app,
                                              std::string realm,
                                              std::string token,
                                              std::shared_ptr<UnreadCounts> counts,
                                              std::shared_ptr<WakeSignal> refresh,
                                              std::shared_ptr<const http::Client> http,
                                              ChatTextHandler on_text,
                                              ChatSocketSettings settings) {
  std::string url = chat_socket_url(settings.web_api_base, realm, token);
  auto opened = co_await ws::WebSocket::open(url, settings.socket);
  wipe(url);
  if (!opened)
    co_return fail(fmt::format("chat socket failed to open: {}", opened.error()));
  ws::WebSocket socket = std::move(*opened);
  if (auto hello = co_await socket.send_text(kHello); !hello)
    co_return fail(fmt::format("chat socket handshake failed: {}", hello.error()));

  Heartbeat heartbeat(Heartbeat::Clock::now(), settings.heartbeat_period);
  std::vector<std::string> own_names;
  Runtime& runtime = settings.runtime != nullptr ? *settings.runtime : process_runtime();
  auto inbox = std::make_shared<Inbox>(co_await asio::this_coro::executor);
  InboxCloser closer{inbox, refresh};
  Inbox::await_refresh(inbox, refresh);
  Inbox::ring_at(inbox, heartbeat.due());
  Inbox::read(inbox, socket);

  int next = kRefresh;
  for (;;) {
    const std::array<bool, kSources> ready = {
        inbox->refresh, heartbeat.ready(Heartbeat::Clock::now()), inbox->message.has_value()};
    int chosen = -1;
    for (int k = 0; k < kSources && chosen < 0; ++k) {
      if (ready[(next + k) % kSources])
        chosen = (next + k) % kSources;
    }
    if (chosen < 0) {
      co_await inbox->bell.async_wait(asio::use_awaitable);
      co_await throw_if_cancelled();
      continue;
    }
    next = (chosen + 1) % kSources;

    if (chosen == kRefresh) {
      inbox->refresh = false;
      // A named function object: g++ 12 mishandles a capturing lambda made inside a co_await.
      auto read = [http, base = settings.web_api_base, realm, token] {
        return fetch_unread_summary(*http, base, realm, token);
      };
      auto summary = co_await run_blocking(runtime, std::move(read), asio::use_awaitable);
      if (summary) {
        guarded(settings.guard, [&] {
          counts->store(*summary);
          emit_chat_unread(app, *counts);
        });
      }
      Inbox::await_refresh(inbox, refresh);
    } else if (chosen == kHeartbeat) {
      heartbeat.fired();
      Inbox::ring_at(inbox, heartbeat.due());
      if (auto ping = co_await socket.send_text(kPing); !ping)
        co_return fail(fmt::format("chat socket heartbeat failed: {}", ping.error()));
    } else {
      ws::ReadResult message = std::move(*inbox->message);
      inbox->message.reset();
      if (!message)
        co_return fail(fmt::format("chat socket error: {}", message.error()));
      if (!*message)
        co_return Result<void>{};
      co_await on_text(own_names, std::move(**message));
      Inbox::read(inbox, socket);
    }
  }
}

}  // namespace qz::online

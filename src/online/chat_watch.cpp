#include "online/chat_watch.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <utility>

#include "auth/access_token.h"
#include "auth/auth_state.h"
#include "auth/steam_state.h"
#include "base/runtime.h"
#include "online/chat_frames.h"
#include "online/unread_summary.h"

namespace qz::online {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (error == asio::error::operation_aborted)
    throw boost::system::system_error(error);
}

Runtime& runtime_of(const ChatWatchSettings& settings) {
  return settings.socket.runtime != nullptr ? *settings.socket.runtime : process_runtime();
}

}  // namespace

std::chrono::milliseconds next_retry_delay(std::chrono::milliseconds delay,
                                           std::chrono::milliseconds cap) {
  return std::min(delay * 2, cap);
}

asio::awaitable<void> chat_watch_task(std::shared_ptr<framework::AppHandle> app,
                                      std::string realm,
                                      std::shared_ptr<UnreadCounts> counts,
                                      std::shared_ptr<WakeSignal> refresh,
                                      app::LocalStore store,
                                      CountsGuard guard,
                                      std::shared_ptr<const ChatWatchSettings> settings) {
  Runtime& runtime = runtime_of(*settings);
  std::chrono::milliseconds delay = settings->retry_unit;
  for (;;) {
    auth::AuthState* auth = app->states().get<auth::AuthState>();
    const auth::SteamState* steam = app->states().get<auth::SteamState>();
    Result<std::string> token = fail(std::string(auth::kSessionExpired));
    if (auth != nullptr && steam != nullptr) {
      // Named function objects: g++ 12 mishandles a capturing lambda made inside a co_await.
      // The work owns what it uses: a stop or restart drops this frame while the work runs on.
      auto get_token = [app, store] {
        return auth::get_access_token(*app->states().get<auth::AuthState>(), store,
                                      *app->states().get<auth::SteamState>(),
                                      auth::Resource::kChat);
      };
      token = co_await run_blocking(runtime, std::move(get_token), asio::use_awaitable);
    }
    if (!token) {
      delay = next_retry_delay(delay, settings->retry_cap);
    } else {
      auto read = [http = auth->http, base = settings->socket.web_api_base, realm, t = *token] {
        return fetch_unread_summary(*http, base, realm, t);
      };
      auto summary = co_await run_blocking(runtime, std::move(read), asio::use_awaitable);
      if (summary) {
        guarded(guard, [&] {
          counts->store(*summary);
          emit_chat_unread(*app, *counts);
        });
      }
      ChatTextHandler on_text = [app, counts, guard](std::vector<std::string>& own_names,
                                                     std::string text) -> asio::awaitable<void> {
        return handle_site_frame(*app, counts, own_names, std::move(text), guard);
      };
      ChatSocketSettings socket = settings->socket;
      socket.guard = guard;
      Result<void> ended =
          co_await run_chat_socket(*app, realm, std::move(*token), counts, refresh, auth->http,
                                   std::move(on_text), std::move(socket));
      delay = ended ? settings->retry_unit : next_retry_delay(delay, settings->retry_cap);
    }
    co_await sleep_for(delay);
  }
}

void register_chat_watch_commands(app::CommandTable& table, ChatWatchSettings settings) {
  auto shared = std::make_shared<const ChatWatchSettings>(std::move(settings));
  table.set(app::cmd::chat_watch_start,
            [shared](const app::AppRef& app, std::string realm, ChatWatchState& watch,
                     app::LocalStore& db) -> Result<nlohmann::json> {
              watch.watch_task.with([&](std::optional<TaskHandle>& slot) {
                if (slot)
                  slot->cancel();
                CountsGuard guard = watch.generation->guard(watch.generation->next());
                slot = runtime_of(*shared).spawn_async(
                    [app, realm = std::move(realm), counts = watch.counts, refresh = watch.refresh,
                     store = db, guard = std::move(guard), shared] {
                      return chat_watch_task(app, realm, counts, refresh, store, guard, shared);
                    });
              });
              return nlohmann::json();
            });
  table.set(app::cmd::chat_watch_stop,
            [](const app::AppRef& app, ChatWatchState& watch) -> Result<nlohmann::json> {
              watch.watch_task.with([&](std::optional<TaskHandle>& slot) {
                if (slot)
                  slot->cancel();
                slot.reset();
                watch.generation->next();
              });
              watch.generation->run([&] {
                watch.counts->clear();
                emit_chat_unread(*app, *watch.counts);
              });
              return nlohmann::json();
            });
  table.set(app::cmd::chat_refresh_unread, [](ChatWatchState& watch) -> Result<nlohmann::json> {
    watch.refresh->notify_one();
    return nlohmann::json();
  });
}

}  // namespace qz::online

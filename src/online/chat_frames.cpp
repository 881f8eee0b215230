#include "online/chat_frames.h"

#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <utility>

#include "base/parked_wait.h"
#include "online/site_frame.h"

namespace qz::online {
namespace {

namespace asio = boost::asio;

// Wakes the waiting task when the answer's holder goes away, answered or dropped unrun (the
// loop has ended): a question the main thread never answers counts as no.
struct Waker {
  std::shared_ptr<ParkedWait> parked;
  ~Waker() { parked->wake(); }
};

asio::awaitable<bool> any_window_focused(framework::AppHandle& app) {
  auto parked = std::make_shared<ParkedWait>(co_await asio::this_coro::executor);
  auto focused = std::make_shared<std::atomic<bool>>(false);
  {
    auto waker = std::make_shared<Waker>(Waker{parked});
    app.any_window_focused([waker, focused](bool yes) { focused->store(yes); });
  }
  co_await parked->wait();
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
  co_return focused->load();
}

std::atomic<uint32_t>& counter(UnreadCounts& counts, RoomKind kind) {
  switch (kind) {
    case RoomKind::kGuild:
      return counts.guild;
    case RoomKind::kPm:
      return counts.pm;
    case RoomKind::kLobby:
      break;
  }
  return counts.lobby;
}

}  // namespace

asio::awaitable<void> handle_site_frame(framework::AppHandle& app,
                                        std::shared_ptr<UnreadCounts> counts,
                                        std::vector<std::string>& own_names,
                                        std::string text,
                                        CountsGuard guard) {
  FrameEffect effect = apply_site_frame(own_names, text);
  if (!effect.counted)
    co_return;
  guarded(guard, [&] {
    count_one(counter(*counts, *effect.counted));
    emit_chat_unread(app, *counts);
  });
  if (!effect.toast)
    co_return;
  if (co_await any_window_focused(app))
    co_return;
  ChatToast toast = std::move(*effect.toast);
  framework::Notification notification{
      .title = std::move(toast.title), .body = std::move(toast.body), .on_click = nullptr};
  // The click may come long after the connection ended; only the application's loop runs it,
  // and the handle lives as long as that loop.
  notification.on_click = [&app, room = std::move(toast.click_room)] {
    on_toast_activated(app, room);
  };
  app.notify(std::move(notification));
}

void on_toast_activated(framework::AppHandle& app, const std::string& click_room) {
  std::shared_ptr<framework::Window> window = app.get_window("chat");
  if (!window)
    window = app.get_window("main");
  if (window) {
    (void)window->unminimize();
    (void)window->set_focus();
  }
  app.emit(kChatNotificationClick, framework::AnswerJson(click_room));
}

}  // namespace qz::online

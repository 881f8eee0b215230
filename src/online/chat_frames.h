// What the launcher does with the chat server's frames (online/site_frame.h says what they hold):
// `handle_site_frame` learns the player's own character names from a hello, counts every other
// player's message into the unread counters and tells the pages, and shows a desktop notification
// for a private message or a mention while no launcher window has the focus. A click on it runs
// `on_toast_activated`, which brings the chat window (else the main window) forward and sends
// `chat_notification_click` with the room to open.
//
// Threads: `handle_site_frame` runs in the chat watcher's task; the focus question goes to the main
// thread and is awaited without holding a worker. `on_toast_activated` runs on the main thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.h"
#include "online/unread_counts.h"

namespace qz::online {

inline constexpr std::string_view kChatNotificationClick = "chat_notification_click";

// Handles one incoming text. A counted message adds one to its counter and sends `chat_unread`
// (both through `guard`); the focus is asked only when a notification would follow.
boost::asio::awaitable<void> handle_site_frame(framework::AppHandle& app,
                                               std::shared_ptr<UnreadCounts> counts,
                                               std::vector<std::string>& own_names,
                                               std::string text,
                                               CountsGuard guard = nullptr);

// The click on a chat notification: restores and focuses "chat", else "main" (failures ignored),
// then sends `chat_notification_click` with `click_room` as a JSON string to every page.
void on_toast_activated(framework::AppHandle& app, const std::string& click_room);

}  // namespace qz::online

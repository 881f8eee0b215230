// `run_chat_socket`: one connection of the chat watcher to the service's chat endpoint. It opens a
// WebSocket over TLS, announces itself with {"t":"hello"}, sends the text "ping" every heartbeat
// period, hands every incoming text message to `on_text`, and reads the unread summary again
// whenever the refresh signal wakes it. It ends when the connection ends: with success when the
// server closed it cleanly (the close handshake), otherwise with a failure text.
//
// The address: "{socket base}/{rest|ptr-rest}/chat/client?token={token}", where the socket base is
// the web API address with a leading "https://" replaced by "wss://" (any other address is used
// unchanged, and the WebSocket client then refuses a scheme other than ws and wss), the prefix
// is "ptr-rest" for the test realm only, and the token is in the component encoding (base/url.h).
//
// Steps, each awaited in turn:
// 1. Open the connection (base/websocket_client.h): "chat socket failed to open: {}".
// 2. Send {"t":"hello"}: "chat socket handshake failed: {}".
// 3. The heartbeat's first ping is due one period after the hello; each later one a period after
//    the one before it was due, so pings missed while a step ran go out at once, one after another.
// 4. Loop, serving one ready source a pass, in turn (none has priority, so a flood of frames never
//    holds back a ping):
//    - a refresh wake-up: `fetch_unread_summary` on the blocking pool with the connection's token;
//      on success the three counters are replaced and `chat_unread` is sent (through the
//      settings' guard); a failure changes nothing;
//    - the heartbeat: send "ping": "chat socket heartbeat failed: {}";
//    - the next message: a text goes to `on_text` (which may await; the connection reads nothing
//      else meanwhile), the clean end ends the run with success, a failure ends it with
//      "chat socket error: {}". Binary messages, pings and pongs are skipped by the client.
// The {} are the WebSocket client's texts, which never hold the address or the token.
//
// Cancelling the task drops the connection at once, without a close frame. A wake-up of the
// refresh signal that reaches the run as it ends stays pending for the next connection.
//
// Threads: runs in one coroutine task of the runtime; the counters and the refresh signal are the
// only things it shares.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "base/wake_signal.h"
#include "base/websocket_client.h"
#include "framework/app_handle.h"
#include "online/unread_counts.h"

namespace qz::http {
class Client;
}  // namespace qz::http

namespace qz::online {

struct ChatSocketSettings {
  // The service's web API address without a trailing '/'.
  std::string web_api_base;
  std::chrono::milliseconds heartbeat_period{15'000};
  // The WebSocket client's settings: opening time-out, message cap, keep-alive, test CA.
  ws::ClientOptions socket{};
  // The runtime whose blocking pool reads the summary; the process's runtime when null.
  Runtime* runtime = nullptr;
  // Runs the refresh's change of the counters and its `chat_unread`, or drops it for a watcher
  // that is no longer current (online/unread_counts.h); empty: every change runs.
  CountsGuard guard;
};

// Called for each incoming text message with the connection's own character names (empty when
// it opens, dropped when it ends), which it may replace.
using ChatTextHandler =
    std::function<boost::asio::awaitable<void>(std::vector<std::string>& own_names,
                                               std::string text)>;

// The connection address for `realm` and `token`.
std::string chat_socket_url(std::string_view web_api_base,
                            std::string_view realm,
                            std::string_view token);

boost::asio::awaitable<Result<void>> run_chat_socket(framework::AppHandle& app,
                                                     std::string realm,
                                                     std::string token,
                                                     std::shared_ptr<UnreadCounts> counts,
                                                     std::shared_ptr<WakeSignal> refresh,
                                                     std::shared_ptr<const http::Client> http,
                                                     ChatTextHandler on_text,
                                                     ChatSocketSettings settings);

}  // namespace qz::online

// The chat window "chat": the service's chat page, a remote page without any bridge to the
// backend, configured through the options in its address's fragment. Three commands serve it:
// - `open_chat_window` {options}, a task: when "chat" is open it only gets the focus (a failure
//   ignored) and the answer is null, with no token fetched. Otherwise the chat token is fetched
//   (its failure is the answer, unchanged); the options (an object, else {}) get `token` set to
//   it; the window opens on the chat page's address + '#' + the component encoding of the options
//   written compactly with every object's keys in ascending byte order. An address the parser
//   refuses: "bad chat URL: {}" with the parser's text (never the address, which holds the
//   token). A refused creation answers the framework's text, unless another call made "chat"
//   meanwhile: that window then gets the focus and the answer is null. Once made, the window's
//   end sends `chat_window_closed` (null) to every listener.
// - `close_chat_window`, at once: no window, null; else the close request (its failure text).
// - `chat_window_select` {room}, at once: no window, null; else the window is unminimised and
//   focused (failures ignored) and its page gets window.postMessage({"room":…,"type":"select"},
//   "*"), the message travelling as the script's JSON argument; a failed script run answers the
//   framework's text.
//
// Threads: the window functions queue their work on the main thread; nothing here keeps state
// beyond the framework's list of windows.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "base/result.h"
#include "base/scrambled.h"
#include "framework/answer_json.h"
#include "framework/window.h"

namespace qz::app {
struct LocalStore;
}  // namespace qz::app
namespace qz::auth {
struct AuthState;
struct SteamState;
}  // namespace qz::auth

namespace qz::online {

inline constexpr std::string_view kChatWindowLabel = "chat";
inline constexpr std::string_view kChatWindowClosed = "chat_window_closed";

// The window on `url`: "Quor ZUNT — Chat", 420 x 640 logical pixels, at least 320 x 360, every
// other setting the framework's default.
framework::WindowConfig chat_window_config(std::string url);

// The options text: `options` when it is an object (else {}), `token` set to `token`, written
// compactly with the keys of every object in ascending byte order.
std::string chat_options_text(const nlohmann::json& options, std::string_view token);

// The select message for `room`: {"room": room, "type": "select"}.
nlohmann::json chat_select_message(std::string_view room);

Result<framework::AnswerJson> open_chat_window(const app::AppRef& app,
                                               const nlohmann::json& options,
                                               auth::AuthState& auth,
                                               const app::LocalStore& store,
                                               const auth::SteamState& steam,
                                               const Scrambled& chat_page_url);

Result<framework::AnswerJson> close_chat_window(const app::AppRef& app);

Result<framework::AnswerJson> chat_window_select(const app::AppRef& app, std::string_view room);

}  // namespace qz::online

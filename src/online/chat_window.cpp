#include "online/chat_window.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "auth/access_token.h"
#include "base/secret.h"
#include "base/url.h"

namespace qz::online {
namespace {

constexpr std::string_view kSelectScript = "window.postMessage(arg, \"*\")";

// Brings an open chat window forward; the request's failure is of no matter.
void focus(framework::Window& window) {
  (void)window.set_focus();
}

}  // namespace

framework::WindowConfig chat_window_config(std::string url) {
  return framework::WindowConfig{
      .label = std::string(kChatWindowLabel),
      .url = std::move(url),
      .title = "Quor ZUNT \u2014 Chat",
      .width = 420,
      .height = 640,
      .min_width = 320,
      .min_height = 360,
  };
}

std::string chat_options_text(const nlohmann::json& options, std::string_view token) {
  // nlohmann::json keeps object keys in a std::map of std::string: ascending byte order.
  nlohmann::json text_options = options.is_object() ? options : nlohmann::json::object();
  text_options["token"] = std::string(token);
  std::string text = text_options.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  wipe(text_options["token"].get_ref<std::string&>());
  return text;
}

nlohmann::json chat_select_message(std::string_view room) {
  nlohmann::json message = nlohmann::json::object();
  message["room"] = std::string(room);
  message["type"] = "select";
  return message;
}

Result<framework::AnswerJson> open_chat_window(const app::AppRef& app,
                                               const nlohmann::json& options,
                                               auth::AuthState& auth,
                                               const app::LocalStore& store,
                                               const auth::SteamState& steam,
                                               const Scrambled& chat_page_url) {
  if (std::shared_ptr<framework::Window> open = app->get_window(kChatWindowLabel)) {
    focus(*open);
    return nullptr;
  }
  Result<std::string> token = auth::get_access_token(auth, store, steam, auth::Resource::kChat);
  if (!token)
    return fail(std::move(token.error()));
  std::string options_text = chat_options_text(options, *token);
  wipe(*token);
  std::string address = [&] {
    SecretText page = chat_page_url.reveal();
    return fmt::format("{}#{}", page.view(), encode_component(options_text));
  }();
  wipe(options_text);
  Result<Url> parsed = Url::parse(address);
  if (!parsed) {
    wipe(address);
    return fail(fmt::format("bad chat URL: {}", parsed.error()));
  }
  framework::WindowConfig config = chat_window_config(std::move(address));
  Result<std::shared_ptr<framework::Window>> made = app->create_window(config);
  wipe(config.url);
  if (!made) {
    // Another call may have made the window between the lookup and this one's attempt.
    if (std::shared_ptr<framework::Window> open = app->get_window(kChatWindowLabel)) {
      focus(*open);
      return nullptr;
    }
    return fail(std::move(made.error()));
  }
  std::weak_ptr<framework::AppHandle> weak_app = app;
  (*made)->on_destroyed([weak_app] {
    if (std::shared_ptr<framework::AppHandle> alive = weak_app.lock())
      alive->emit(kChatWindowClosed, nullptr);
  });
  return nullptr;
}

Result<framework::AnswerJson> close_chat_window(const app::AppRef& app) {
  std::shared_ptr<framework::Window> open = app->get_window(kChatWindowLabel);
  if (!open)
    return nullptr;
  if (Result<void> closed = open->close(); !closed)
    return fail(std::move(closed.error()));
  return nullptr;
}

Result<framework::AnswerJson> chat_window_select(const app::AppRef& app, std::string_view room) {
  std::shared_ptr<framework::Window> open = app->get_window(kChatWindowLabel);
  if (!open)
    return nullptr;
  (void)open->unminimize();
  focus(*open);
  if (Result<void> ran = open->run_script(std::string(kSelectScript), chat_select_message(room));
      !ran)
    return fail(std::move(ran.error()));
  return nullptr;
}

}  // namespace qz::online

#include "game_settings/hotkeys_window.h"

#include <memory>
#include <string>
#include <utility>

#include "game_settings/hotkeys_target.h"

namespace qz::game_settings {

namespace {

// Tells the open window's page to load the new target, and brings the window forward.
void retarget(framework::AppHandle& app, framework::Window& window) {
  app.emit(kHotkeysTargetChanged, nullptr);
  (void)window.set_focus();
}

}  // namespace

framework::WindowConfig hotkeys_window_config() {
  return framework::WindowConfig{
      .label = std::string(kHotkeysWindowLabel),
      .url = "/hotkeys",
      .title = "Quor ZUNT \u2014 Hotkeys",
      .width = 560,
      .height = 760,
      .min_width = 420,
      .min_height = 400,
      .resizable = false,
      .always_on_top = true,
  };
}

Result<framework::AnswerJson> open_hotkeys_window(const app::AppRef& app,
                                                  app::ChannelArg channel,
                                                  HotkeysTarget& target) {
  target.channel.set(std::move(channel));
  if (std::shared_ptr<framework::Window> open = app->get_window(kHotkeysWindowLabel)) {
    retarget(*app, *open);
    return nullptr;
  }
  Result<std::shared_ptr<framework::Window>> made = app->create_window(hotkeys_window_config());
  if (made)
    return nullptr;
  // Another call may have made the window between the lookup and this one's attempt.
  if (std::shared_ptr<framework::Window> open = app->get_window(kHotkeysWindowLabel)) {
    retarget(*app, *open);
    return nullptr;
  }
  return std::unexpected(std::move(made.error()));
}

}  // namespace qz::game_settings

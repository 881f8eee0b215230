#include "launch/game_window_watcher.h"

#include <string_view>
#include <thread>
#include <utility>

namespace qz::launch {
namespace {

void close_window(framework::AppHandle& app, std::string_view label) {
  if (std::shared_ptr<framework::Window> window = app.get_window(label))
    (void)window->close();
}

// The game has ended (or never came): the launcher's own windows are put back.
void end_actions(framework::AppHandle& app) {
  close_window(app, "overlay");
  close_window(app, "daziruda_webview");
  if (app.get_window("main"))
    return;
  std::optional<framework::WindowConfig> main = app.window_config("main");
  if (!main)
    return;
  if (Result<std::shared_ptr<framework::Window>> created = app.create_window(std::move(*main)))
    (void)(*created)->set_focus();
}

void publish(const GameWindowWatch& watch, std::optional<platform::WindowId> window) {
  if (watch.game_window)
    watch.game_window->set(window);
}

}  // namespace

void game_window_watcher(GameWindowWatch watch) {
  // The session closed "main" and lets go of the application when the game ends, a pass before
  // "main" is back: without this hold the launcher would end with its last window.
  const framework::AppHold hold = watch.app->hold();
  const auto started = watch.clock();
  std::unique_ptr<platform::WindowFinder> finder = watch.open_finder();
  std::optional<platform::WindowId> followed;
  bool passed = false;
  for (;;) {
    const uint32_t pid = watch.alive ? watch.alive->get() : 0;
    if (pid == 0) {
      if (passed || watch.clock() - started >= watch.wait_for_game)
        break;
      watch.sleep(watch.period);
      continue;
    }
    if (followed) {
      if (!finder->is_window(*followed)) {
        publish(watch, std::nullopt);
        close_window(*watch.app, "overlay");
        followed.reset();
      }
    } else if (std::optional<platform::WindowId> found = finder->find_window(pid);
               found && finder->is_window(*found)) {
      publish(watch, found);
      followed = found;
    }
    passed = true;
    watch.sleep(watch.period);
  }
  finder.reset();
  end_actions(*watch.app);
}

void start_game_window_watcher(GameWindowWatch watch) {
  std::thread(game_window_watcher, std::move(watch)).detach();
}

}  // namespace qz::launch

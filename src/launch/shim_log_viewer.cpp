/*
 * Moves the shared log state to a new session, gives a detached thread a tail for that session,
 * and then focuses the log window or creates it. The tail owns its path, descriptor and state
 * handle, so it can outlive this call and needs nothing from the window.
 */
#include "launch/shim_log_viewer.h"

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "launch/log_state.h"
#include "launch/shim_log_tail.h"

namespace qz::launch {

framework::WindowConfig log_window_config() {
  return framework::WindowConfig{
      .label = std::string(kLogWindowLabel),
      .url = "/log",
      .title = "Quor ZUNT \u2014 Log",
      .width = 1200,
      .height = 720,
      .min_width = 640,
      .min_height = 320,
  };
}

void open_shim_log_viewer(framework::AppHandle& app,
                          const std::filesystem::path& game_dir,
                          uint32_t game_pid,
                          uint64_t offset,
                          UniqueFd game) {
  LogState* state = app.states().get<LogState>();
  if (state == nullptr)
    return;
  const std::filesystem::path source = game_dir / kShimLogRel;
  // Done under one lock, so no tail sees a half-reset ring. Raising the number also retires an
  // older tail: at its next append or at its end it finds a different session and leaves the lines
  // and running alone.
  const uint64_t session = state->log->with([&](ShimLog& log) {
    log.session += 1;
    log.running = true;
    log.game_pid = game_pid;
    log.lines.clear();
    log.next_seq = 0;
    log.source = source.string();
    return log.session;
  });
  std::thread(shim_log_tail_thread, ShimLogTail{.game_dir = game_dir,
                                                .offset = offset,
                                                .game = std::move(game),
                                                .state = *state,
                                                .session = session})
      .detach();
  if (std::shared_ptr<framework::Window> open = app.get_window(kLogWindowLabel)) {
    (void)open->set_focus();
    return;
  }
  (void)app.create_window(log_window_config());
}

}  // namespace qz::launch

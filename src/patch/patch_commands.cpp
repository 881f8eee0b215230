#include "patch/patch_commands.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/busy_guard.h"
#include "app/channel_arg.h"
#include "app/patcher_state.h"
#include "auth/auth_state.h"
#include "auth/user_profile.h"
#include "base/result.h"
#include "base/runtime.h"
#include "framework/channel.h"
#include "patch/patch_run.h"

namespace qz::patch {

namespace {

using nlohmann::json;

// What sets one patch command apart, fixed when it is registered: the busy value it runs with,
// its mode, and the web API address for the catalog mods' update.
struct PatchCommand {
  app::BusyState busy;
  PatchMode mode;
  std::string web_api_base;
};

// The body of `command`: the steps in patch_commands.h, the run on the process's runtime.
auto command_body(PatchCommand command) {
  return [command = std::move(command)](const app::AppRef& app, app::PatcherState& patcher,
                                        app::AppState& state, auth::AuthState& auth,
                                        app::LocalStore& db, app::ChannelArg channel,
                                        framework::Channel on_progress) -> Result<json> {
    app::PatcherState clone = app::clone_patcher_state(patcher);
    std::optional<std::vector<app::ChannelArg>> channels = auth::profile_channels(auth, db);
    auto guard = app::BusyGuard::enter(app, state, command.busy);
    if (!guard)
      return fail(std::move(guard.error()));
    Result<void> ran =
        run_patch(process_runtime(), std::move(channel), std::move(channels), std::move(clone),
                  std::move(on_progress), command.mode, command.web_api_base);
    guard->leave();
    if (!ran)
      return fail(std::move(ran.error()));
    return json();
  };
}

}  // namespace

void register_patch_commands(app::CommandTable& table, std::string web_api_base) {
  table.set(app::cmd::start_patch,
            command_body({app::BusyState::kPatching, PatchMode{}, web_api_base}));
  table.set(
      app::cmd::verify_integrity_cmd,
      command_body({app::BusyState::kPatching, PatchMode{.full_verify = true}, web_api_base}));
  table.set(app::cmd::reset_external_files_cmd,
            command_body({app::BusyState::kRestoringFiles, PatchMode{.reset = true},
                          std::move(web_api_base)}));
}

}  // namespace qz::patch

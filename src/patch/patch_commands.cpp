#include "patch/patch_commands.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/busy_guard.h"
#include "auth/auth_state.h"
#include "auth/user_profile.h"

namespace qz::patch {

namespace {

using nlohmann::json;

// The body of a command that runs with `busy` and `mode`.
auto command_body(std::string web_api_base, app::BusyState busy, PatchMode mode) {
  return [web_api_base = std::move(web_api_base), busy, mode](
             const app::AppRef& app, app::PatcherState& patcher, app::AppState& state,
             auth::AuthState& auth, app::LocalStore& db, app::ChannelArg channel,
             framework::Channel on_progress) -> Result<json> {
    auto ran = patch_command(app, patcher, state, auth, db, std::move(channel),
                             std::move(on_progress), busy, mode, process_runtime(), web_api_base);
    if (!ran)
      return fail(std::move(ran.error()));
    return json();
  };
}

}  // namespace

Result<void> patch_command(const app::AppRef& app,
                           app::PatcherState& patcher,
                           app::AppState& state,
                           auth::AuthState& auth,
                           app::LocalStore& db,
                           app::ChannelArg channel,
                           framework::Channel on_progress,
                           app::BusyState busy,
                           PatchMode mode,
                           Runtime& runtime,
                           std::string_view web_api_base) {
  app::PatcherState clone = app::clone_patcher_state(patcher);
  std::optional<std::vector<app::ChannelArg>> channels = auth::profile_channels(auth, db);
  auto guard = app::BusyGuard::enter(app, state, busy);
  if (!guard)
    return fail(std::move(guard.error()));
  Result<void> ran = run_patch(runtime, std::move(channel), std::move(channels), std::move(clone),
                               std::move(on_progress), mode, web_api_base);
  guard->leave();
  return ran;
}

void register_patch_commands(app::CommandTable& table, std::string web_api_base) {
  table.set(app::cmd::start_patch,
            command_body(web_api_base, app::BusyState::kPatching, PatchMode{}));
  table.set(app::cmd::verify_integrity_cmd,
            command_body(web_api_base, app::BusyState::kPatching, PatchMode{.full_verify = true}));
  table.set(app::cmd::reset_external_files_cmd,
            command_body(std::move(web_api_base), app::BusyState::kRestoringFiles,
                         PatchMode{.reset = true}));
}

}  // namespace qz::patch

#include "patch/patch_run.h"

#include <memory>
#include <system_error>
#include <utility>

#include "base/runtime.h"
#include "gamefiles/sandbox_settings.h"
#include "mods/catalog_install.h"
#include "mods/installed_mods.h"
#include "patch/file_decisions.h"
#include "patch/finalisation.h"
#include "patch/manifest_fetch.h"
#include "patch/mod_step.h"
#include "patch/run_rules.h"
#include "patch/skip_path.h"
#include "patch/verification_phase.h"

namespace qz::patch {

namespace {

// Makes the sandbox's token and checks (or, when broken or asked for, repairs) its grants.
void prepare_sandbox(PatchRun& run) {
  if (!run.state.sandbox || !gamefiles::sandbox_enabled(run.state, run.channel))
    return;
  auto token = run.state.sandbox->create_restricted_token();
  if (!token)
    return;
  run.token = std::move(*token);
  if (run.full_verify) {
    run.repair = true;
  } else {
    auto broken = gamefiles::read_sandbox_health(run.channel, run.state.config);
    run.repair = broken && *broken;
  }
  const int held = run.state.sandbox->grant_game_user_dirs(run.state.vault_dir, run.token->sid(),
                                                           run.game_dir, run.repair);
  run.log.count(CheckLine::kSandboxGrants, held);
}

// From the manifest to the end: the steps after the skip rule.
Result<void> patch_channel(PatchRun& run, std::string_view web_api_base) {
  prepare_sandbox(run);
  run.log.mark(CheckLine::kSandboxReady);
  run.virtualize = virtualizes(run.channel, run.state.config);

  run.sink->emit_status("Connecting...");
  if (run_cancelled(run))
    return {};
  auto url = manifest_url(run.state.manifest_base_url.reveal().view(), run.channel.path);
  if (!url)
    return fail(std::move(url.error()));
  auto manifest = fetch_manifest(*run.state.http, *url, [&run] { return run_cancelled(run); });
  if (!manifest)
    return fail(std::move(manifest.error()));
  if (!*manifest)
    return {};
  run.manifest = std::move(**manifest);
  run.log.mark(CheckLine::kManifest);

  run.state.last_patched_hashes->set(std::make_shared<const app::PatchedHashes>(
      app::PatchedHashes{.version = run.manifest.version, .hashes = run.manifest.own_hashes}));
  run.state.last_patched_dir->set(run.game_dir);

  const std::filesystem::path mods_folder = mods::mods_dir(run.state.base_dir);
  run.sink->emit_status("Updating mods...");
  mods::update_catalog_mods(run.state, web_api_base);
  if (run_cancelled(run))
    return {};

  run.sink->emit_status("Applying mods...");
  const mods::ModOverrides overrides = apply_mods(run.state, mods_folder, run.manifest.own_hashes,
                                                  [&run] { return run_cancelled(run); });
  if (run_cancelled(run))
    return {};
  run.expected_hashes = overlay_file_hashes(run.manifest.own_hashes, overrides);
  run.log.mark(CheckLine::kModsApplied);

  FileDecisions decisions;
  auto verified = run_verification_phase(run, decisions);
  if (!verified)
    return fail(std::move(verified.error()));
  if (*verified == PhaseEnd::kEnded)
    return {};
  auto finished = finish_patch_run(run, std::move(decisions));
  if (!finished)
    return fail(std::move(finished.error()));
  if (*finished == PhaseEnd::kEnded)
    return {};
  run.sink->emit_status("Ready");
  return {};
}

}  // namespace

Result<void> run_patch(Runtime& runtime,
                       app::ChannelArg channel,
                       std::optional<std::vector<app::ChannelArg>> channels,
                       app::PatcherState state,
                       framework::Channel on_progress,
                       PatchMode mode,
                       std::string_view web_api_base) {
  auto sink = std::make_shared<ProgressSink>(std::move(on_progress));
  CheckLog log(state.channels_base_dir);
  state.cancel->store(false);
  std::filesystem::path game_dir = app::channel_game_dir(state, channel);
  std::error_code ignored;
  std::filesystem::create_directories(game_dir, ignored);

  PatchRun run{.runtime = runtime,
               .state = std::move(state),
               .channel = std::move(channel),
               .channels = std::move(channels),
               .game_dir = std::move(game_dir),
               .sink = std::move(sink),
               .log = log,
               .reset = mode.reset,
               .full_verify = mode.full_verify,
               .virtualize = false,
               .token = nullptr,
               .repair = false,
               .manifest = {},
               .expected_hashes = {}};
  if (takes_skip_path(run.channel, run.state.config)) {
    run_skip_path(run);
    return {};
  }
  return patch_channel(run, web_api_base);
}

}  // namespace qz::patch

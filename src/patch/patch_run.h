// One patch run: the steps from the skip rule to "Ready", each phase over the run's shared
// context (run_context.h).
//
// Threads: blocks the calling task for the whole run.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/channel_arg.h"
#include "app/patcher_state.h"
#include "base/result.h"
#include "framework/channel.h"
#include "patch/run_context.h"

namespace qz {
class Runtime;
}  // namespace qz

namespace qz::patch {

// The two switches that set the three patch commands apart.
struct PatchMode {
  bool reset = false;
  bool full_verify = false;
};

// One patch run of `channel` on the command's clone `state`, reporting on `on_progress`: the skip
// rule, the sandbox grants, the manifest, the last-patched record, the catalog mods' update
// (against the web API at `web_api_base`), the mod step, the verification, the cleaning, the
// downloads and the finalisation, then "Ready". Success also when the run ended because the
// cancel flag was set or `runtime` began to shut down; else the failing step's text, unchanged
// (it may be empty). The check log is written however the run ends. Blocks the calling thread
// (a worker of `runtime`) for the whole run.
Result<void> run_patch(Runtime& runtime,
                       app::ChannelArg channel,
                       std::optional<std::vector<app::ChannelArg>> channels,
                       app::PatcherState state,
                       framework::Channel on_progress,
                       PatchMode mode,
                       std::string_view web_api_base);

}  // namespace qz::patch

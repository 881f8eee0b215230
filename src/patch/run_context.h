// What the phases of one patch run share: the channel and its game directory, the command's
// clone of PatcherState, the progress sink and check log, the run's flags, the sandbox token and
// the decoded manifest. The run (patch_run.h) owns it from start to end; each phase reads it and
// the plans it hands on (file_decisions.h).
//
// Threads: owned by the run's task; the verification threads read it, never write it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/channel_arg.h"
#include "app/patcher_state.h"
#include "gamefiles/manifest_split.h"
#include "patch/check_log.h"
#include "patch/progress_sink.h"
#include "platform/sandbox.h"

namespace qz {
class Runtime;
}  // namespace qz

namespace qz::patch {

// How a phase ended when it did not fail: the run goes on, or it ends here with success and says
// nothing more because the cancel flag was seen. Failures travel as text.
enum class PhaseEnd { kGoOn, kEnded };

struct PatchRun {
  Runtime& runtime;
  app::PatcherState state;
  app::ChannelArg channel;
  // The player's channels (for the vault collection); none when no profile could be loaded.
  std::optional<std::vector<app::ChannelArg>> channels;
  std::filesystem::path game_dir;
  std::shared_ptr<ProgressSink> sink;
  CheckLog& log;
  // Cleaning also removes moddable files the manifest lacks, and no unsaved edit is kept.
  bool reset = false;
  // No cached verification is trusted and the sandbox grants are repaired.
  bool full_verify = false;
  // Protected files are served from the vault through the virtual file map.
  bool virtualize = false;
  // The sandbox's token when the channel runs sandboxed and one could be made.
  std::unique_ptr<platform::SandboxToken> token;
  // Whether the sandbox grants were repaired at the start of the run.
  bool repair = false;
  // The decoded manifest: version, own hashes and encrypted entries, keyed by paths as written.
  gamefiles::SplitManifest manifest;
  // The own hashes with every path an applied mod provides set to the mod's blob.
  std::map<std::string, std::string> expected_hashes;
};

// Whether the run of `run` should end: its cancel flag is set, or its runtime shuts down.
bool run_cancelled(const PatchRun& run);

}  // namespace qz::patch

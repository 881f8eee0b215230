// The edited-files scan: the moddable files of a channel's game directory that the player changed
// or added by hand since the last patch run of that channel, which the page offers for packaging
// into a mod (mod_package.h) or for restoring.
//
// A file counts when it is moddable (path_rules.h), not one of the player's own, and not a
// leftover temporary ending in ".quor-tmp", and then when the manifest does not name it at all,
// or when its SHA-1 is neither the manifest's hash nor the name of a vault blob (a mod's file
// that the patch run placed). Only files the manifest names are read; the others are reported
// by name and size. The scan reads the map the last patch run recorded (patcher_state.h), never
// a manifest, and changes nothing anywhere.
//
// Threads: `scan_edited_files` blocks for the whole walk and runs on the blocking pool; the
// command's task only waits for it, under the busy state scanning_mods.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/channel_arg.h"
#include "app/patcher_state.h"
#include "base/result.h"
#include "base/runtime.h"

namespace qz::framework {
class AppHandle;
}  // namespace qz::framework

namespace qz::mods {

// One reported file. Crosses to the pages as {"rel_path", "size", "in_manifest"}.
struct EditedFile {
  std::string rel_path;  // relative to the game directory, '/'-separated
  uint64_t size = 0;     // its length, or 0 when it cannot be looked at
  // The manifest names it (a changed file): only such files can be packaged into a mod
  // (mod_package.h); an added file can only be restored away.
  bool in_manifest = false;
  bool operator==(const EditedFile&) const = default;
};

inline constexpr std::string_view kNotPatchedYet = "This channel hasn't been patched yet.";

// The edited files of `channel`'s game directory, sorted by `rel_path` bytewise. Fails with
// "This channel hasn't been patched yet." unless the last patch run of this process was for that
// directory (patched_hashes_for_channel). The manifest's paths are matched in their lower-cased
// form (of two that lower-case alike, the bytewise-smaller is used): an unchanged file whose name
// differs only in letter case is not reported. A file the manifest names is reported under the
// manifest's spelling, any other under its own (a name that is not UTF-8 with U+FFFD, a '\' as
// '/'). A file that cannot be hashed (it vanished, or is a FIFO) is left out.
Result<std::vector<EditedFile>> scan_edited_files(const app::PatcherState& patcher,
                                                  const app::ChannelArg& channel);

// `scan_edited_files_cmd`: the busy guard ("App is busy"; nothing sent or changed), then the scan
// of a clone of `patcher` on `runtime`'s blocking pool. Once past the guard every outcome sends
// "scanning_mods" then "idle" as "busy_state_changed", the second before the answer. A blocking
// task that gives no list fails with the runtime's text (run_blocking).
Result<std::vector<EditedFile>> scan_edited_files_cmd(
    const std::shared_ptr<framework::AppHandle>& app,
    const app::PatcherState& patcher,
    const app::AppState& state,
    const app::ChannelArg& channel,
    Runtime& runtime);

}  // namespace qz::mods

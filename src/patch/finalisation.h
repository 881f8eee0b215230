// The end of a normal patch run, after the verification phase has decided what to do: cleaning
// the game directory, downloading the queued blobs into the vault, installing the listed blobs
// into the game directory, writing the channel's virtual file map, recording the sandbox's
// health and the channel's vault references, and collecting what no channel uses any more.
//
// In order:
//   "Cleaning...", stale files removed (remove_stale_files), mark "c";
//   the cancel flag ends the run; count "r" of queued downloads;
//   with downloads: "downloadPhaseStart", the bulk download awaited (the cancel flag ends it and
//     the run), a verification record for each blob that arrived (one statx of the vault file,
//     last verified at the phase start, all in one store transaction), "downloadFile" cleared,
//     and the first failed download fails the run with download_failure_message;
//   mark "d"; the cancel flag ends the run; "Finalizing...";
//   each file of the install list, in order, with an "overall" message: a hard link to its blob,
//     or for a player's own file (is_user_file) or where no link can be made, a copy written to
//     the target + ".quor-tmp", flushed and renamed over the target; the blobs to repair whose
//     files are now whole taken out of the vault's set (gamefiles::BlobsToRepair); mark "f";
//   the virtual file map (protected files only when virtualised, the encrypted files always),
//     a failed write ignored;
//   with a sandbox token and at least one probe: "sandbox_health:{channel key}" = "broken" when a
//     path stayed unreadable, else "ok";
//   unless the cancel flag is set: the channel's vault references recorded, then, with a channel
//     list, the vault collected over every listed channel's game directory;
//   mark "s"; with a sandbox token, "q {probes}/{unreadable}".
//
// Failures (the run stops at the first; files installed before it stay):
//   the bulk download's own text: it could not start, or its task failed (the runtime's text);
//   download_failure_message of the first failed download;
//   the system's text when a target's folder cannot be made ("Permission denied (os error 13)"),
//     or "Could not install {path}: {text}" when a symbolic link lies on the way to it
//     ("... Too many levels of symbolic links (os error 40)"): nothing outside the game directory
//     is ever written;
//   a copy that fails: blocked_file_message for the antivirus and policy classes
//     (classify_replace_error), else "Could not install {path}: {text}".
//
// Threads: runs on the run's task; the bulk download runs on the runtime's blocking pool while
// the task waits for it.
#pragma once

#include "base/result.h"
#include "patch/file_decisions.h"
#include "patch/run_context.h"

namespace qz::patch {

// Everything above, for `run` with the verification phase's `decisions`. kEnded when the cancel
// flag was seen (after cleaning, or during or after the downloads); kGoOn when the run goes on to
// "Ready".
Result<PhaseEnd> finish_patch_run(PatchRun& run, FileDecisions decisions);

}  // namespace qz::patch

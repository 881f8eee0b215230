// The verification phase of a patch run: every file of the expected-hash map checked against the
// vault and the game directory on 4 to 8 threads (verify_worker.h), then the per-file outcomes
// turned into the run's plans (file_decisions.h): what to download (one entry per blob, under the
// first path that needs it), what to install, the encrypted files of the virtual file map, the
// blobs referenced, and what the sandbox cannot read.
//
// A moddable file whose copy is neither linked to its blob nor any blob's content is the player's
// edit and stays, unless its blob is damaged: found and failed in this run, or among the blobs to
// repair (gamefiles::BlobsToRepair), where the threads record a damaged blob before deleting it
// and where blobs stay whose files an earlier run did not get to reinstall. Such a file is
// reinstalled. This is decided once every thread has ended: a thread that finds a blob gone
// cannot tell whether another thread deleted it as damaged a moment before.
//
// The run's thread watches the workers, waking every 50 ms (and at once when they end) to send
// "overall" progress, then joins every one of them before it goes on: no thread outlives the
// phase. It ends the run quietly when the cancel flag was set, and fails it, before anything is
// downloaded or installed, with
//   blocked_file_message(...)       a blob the system refused to read (the first such file, with
//                                   "… and {} other file(s)" when there are more);
//   replace_failure_message(...)    a damaged blob that could not be removed;
//   "Odd number of digits" / "Invalid character 'z' at position 3"
//                                   a blob to download whose name is not even-length hex
//                                   (gamefiles::blob_digest);
//   "Verification failed: {}"       a worker thread threw or could not be started.
// Check log: "n" files, "w" threads, "h" blobs hashed, mark "v"; with a sandbox token whose probes
// failed and no repair yet, the grants are repaired, the paths probed again and "x" marked.
//
// Threads: runs on the run's task; the workers are its own threads, joined before it returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "patch/file_decisions.h"
#include "patch/run_context.h"

namespace qz::patch {

// The threads a verification starts: the processors this process may run on, clamped to 4..8
// (4 when unknown).
unsigned verification_thread_count();

Result<PhaseEnd> run_verification_phase(PatchRun& run, FileDecisions& decisions);

}  // namespace qz::patch

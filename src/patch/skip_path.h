// What a patch run does instead of patching on a developer channel whose patching is switched
// off: the game directory stays as the developer left it, and the run only prepares what the game
// needs from the launcher there. It sweeps leftover temporaries (and gives hard-linked files
// private copies), fetches the channel's skip manifest, fetches each encrypted file's blob that
// the vault lacks, writes a virtual file map of only those files (flagged dev_skip), and adds
// their blobs to the channel's vault references when the channel has a record already.
//
// Nothing here fails the run or stops it: whatever goes wrong (the request, a manifest that does
// not decode or is larger than the manifests' cap (kManifestBodyCap), a download, the map's write,
// the store) is passed over, and the run ends with "Ready". The cancel flag is never read. An
// encrypted entry whose `e` is not a blob name (gamefiles::check_blob_name) is left out before it
// can name a file.
//
// Threads: runs on the run's task; the temporaries' sweep runs on the runtime's blocking pool
// while the task waits, and the downloads run one after another on the task itself.
#pragma once

#include "patch/run_context.h"

namespace qz::patch {

// The whole run on the skip path: "Skipping patch (dev channel)...", the steps above, then
// "Ready" and the check-log mark "k". The map (written only when the manifest was fetched and
// decoded) is keyed by each encrypted path with '\' made '/' and lower-cased.
void run_skip_path(PatchRun& run);

}  // namespace qz::patch

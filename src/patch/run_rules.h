// Two decisions a patch run takes about its channel before it fetches anything, from the channel
// the page passed and the per-channel flags stored in the partition "config" (app/channel_flags.h).
// Only developer channels (whose trimmed path is not exactly "manifest.qzc") can skip patching or
// be virtualised; the public channel's flags are never even read.
//
// Threads: each call reads the store once at most; any thread.
#pragma once

#include "app/channel_arg.h"
#include "app/sealed_partition.h"

namespace qz::patch {

// Whether the run takes the developer channels' skip path: a developer channel with `noPatch`,
// whose `skipPatch` is set or whose stored "skip_patch" flag is exactly "1". An absent flag, any
// other text or a store failure means no skip; the flag is read only for a developer channel
// with `noPatch`.
bool takes_skip_path(const app::ChannelArg& channel, const app::SealedPartition& config);

// Whether the run serves the channel's protected files from the vault: never on the public
// channel; on a developer channel when its `virtualize` is set, else when the stored
// "virtualize" flag reads "1" (absent, other text or a store failure: no).
bool virtualizes(const app::ChannelArg& channel, const app::SealedPartition& config);

}  // namespace qz::patch

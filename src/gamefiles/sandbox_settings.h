// Whether a channel's game runs in the sandbox, and whether the last patch run found the
// sandbox's grants broken.
#pragma once

#include "app/channel_arg.h"
#include "app/patcher_state.h"
#include "app/sealed_partition.h"
#include "base/result.h"

namespace qz::gamefiles {

// True only when the launcher's base directory lies in (or is) the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share) or config folder ($XDG_CONFIG_HOME, else ~/.config),
// compared component by component after resolving links, and then either the channel asks for
// the sandbox or its stored "sandbox" flag is absent, "1" or unreadable; any other stored value
// turns it off. A launcher installed elsewhere (its own directory holding the store) never
// sandboxes. No failure.
bool sandbox_enabled(const app::PatcherState& patcher, const app::ChannelArg& channel);

// Whether the channel's stored "sandbox_health" flag is exactly "broken" (absent or any other
// text: false), or the store's (or the seal's) error text.
Result<bool> read_sandbox_health(const app::ChannelArg& channel,
                                 const app::SealedPartition& config);

}  // namespace qz::gamefiles

#include "patch/run_rules.h"

#include "app/channel_flags.h"
#include "gamefiles/vfs_map.h"

namespace qz::patch {

bool takes_skip_path(const app::ChannelArg& channel, const app::SealedPartition& config) {
  if (app::is_public_channel(channel) || !channel.noPatch)
    return false;
  if (channel.skipPatch)
    return true;
  auto flag = app::read_channel_flag(config, app::kSkipPatchFlag, channel);
  return flag && *flag && app::stored_equals(**flag, "1");
}

bool virtualizes(const app::ChannelArg& channel, const app::SealedPartition& config) {
  if (app::is_public_channel(channel))
    return false;
  if (channel.virtualize)
    return true;
  auto flag = gamefiles::read_virtualize_flag(channel, config);
  return flag && *flag && **flag;
}

}  // namespace qz::patch

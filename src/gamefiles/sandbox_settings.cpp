#include "gamefiles/sandbox_settings.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/channel_flags.h"
#include "platform/known_folders.h"

namespace qz::gamefiles {

namespace fs = std::filesystem;

namespace {

// `path` with links resolved as far as it exists, without a trailing separator.
fs::path comparable(const fs::path& path) {
  std::error_code error;
  fs::path out = fs::weakly_canonical(path, error);
  if (error)
    out = path.lexically_normal();
  if (out.has_relative_path() && out.filename().empty())
    out = out.parent_path();
  return out;
}

bool lies_in(const fs::path& dir, const Result<fs::path>& folder) {
  if (!folder)
    return false;
  const fs::path inner = comparable(dir);
  const fs::path outer = comparable(*folder);
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

}  // namespace

bool sandbox_enabled(const app::PatcherState& patcher, const app::ChannelArg& channel) {
  if (!lies_in(patcher.base_dir, platform::data_home()) &&
      !lies_in(patcher.base_dir, platform::config_home()))
    return false;
  if (channel.sandbox)
    return true;
  const auto stored = app::read_channel_flag(patcher.config, app::kSandboxFlag, channel);
  if (!stored || !stored->has_value())
    return true;
  return app::stored_equals(**stored, "1");
}

Result<bool> read_sandbox_health(const app::ChannelArg& channel,
                                 const app::SealedPartition& config) {
  auto stored = app::read_channel_flag(config, app::kSandboxHealthFlag, channel);
  if (!stored)
    return fail(std::move(stored.error()));
  return stored->has_value() && app::stored_equals(**stored, "broken");
}

}  // namespace qz::gamefiles

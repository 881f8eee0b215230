// The per-channel flags and their seven commands (three saves, four loads).
#include "app/channel_flags.h"

#include <string>

#include "app/core_commands.h"
#include "app/local_store.h"
#include "app/patcher_state.h"
#include "base/unicode.h"

namespace qz::app {

namespace {

using nlohmann::json;

Result<std::optional<kv::Bytes>> read_flag_key(const SealedPartition& config,
                                               std::string_view flag,
                                               std::string_view channel_part) {
  const std::string key = std::string(flag) + ":" + std::string(channel_part);
  return store_get_sealed(config, kv::bytes_of(key));
}

}  // namespace

bool stored_equals(const kv::Bytes& stored, std::string_view text) {
  return std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()) == text;
}

Result<std::optional<kv::Bytes>> read_channel_flag(const SealedPartition& config,
                                                   std::string_view flag,
                                                   const ChannelArg& channel) {
  const std::string_view key = channel_key(channel);
  auto value = read_flag_key(config, flag, key);
  if (!value || value->has_value())
    return value;
  if (is_public_channel(channel))
    return read_flag_key(config, flag, "");
  const std::string_view path = unicode::trim(channel.path);
  if (path.empty() || path == key)
    return std::optional<kv::Bytes>();
  return read_flag_key(config, flag, path);
}

Result<void> write_channel_flag(const LocalStore& store,
                                std::string_view flag,
                                std::string_view channel_key,
                                bool enabled) {
  const std::string key = std::string(flag) + ":" + std::string(channel_key);
  return store_put_sealed(store.config, kv::bytes_of(key), kv::bytes_of(enabled ? "1" : "0"));
}

namespace {

// A save command's body for `flag`.
template <const std::string_view& kFlag>
Result<json> save_flag(std::string channel_key, bool enabled, LocalStore& db) {
  if (auto saved = write_channel_flag(db, kFlag, channel_key, enabled); !saved)
    return fail(std::move(saved.error()));
  return json();
}

// The answer of a load command: `when_absent` when nothing is stored, else whether the stored
// bytes are exactly `true_text`.
Result<json> load_flag(const LocalStore& db,
                       std::string_view flag,
                       const ChannelArg& channel,
                       std::string_view true_text,
                       bool when_absent) {
  auto stored = read_channel_flag(db.config, flag, channel);
  if (!stored)
    return fail(std::move(stored.error()));
  if (!stored->has_value())
    return json(when_absent);
  return json(stored_equals(**stored, true_text));
}

Result<json> load_skip_patch(ChannelArg channel, PatcherState&, LocalStore& db) {
  return load_flag(db, kSkipPatchFlag, channel, "1", channel.skipPatch);
}

Result<json> load_virtualize(ChannelArg channel, LocalStore& db) {
  if (channel.virtualize)
    return json(true);
  return load_flag(db, kVirtualizeFlag, channel, "1", false);
}

Result<json> load_sandbox(ChannelArg channel, LocalStore& db) {
  return load_flag(db, kSandboxFlag, channel, "1", true);
}

Result<json> load_sandbox_health(ChannelArg channel, LocalStore& db) {
  return load_flag(db, kSandboxHealthFlag, channel, "broken", false);
}

}  // namespace

void register_flag_commands(CommandTable& table) {
  table.set(cmd::save_skip_patch_cmd, save_flag<kSkipPatchFlag>);
  table.set(cmd::save_virtualize_cmd, save_flag<kVirtualizeFlag>);
  table.set(cmd::save_sandbox_cmd, save_flag<kSandboxFlag>);
  table.set(cmd::load_skip_patch_cmd, load_skip_patch);
  table.set(cmd::load_virtualize_cmd, load_virtualize);
  table.set(cmd::load_sandbox_cmd, load_sandbox);
  table.set(cmd::load_sandbox_health_cmd, load_sandbox_health);
}

}  // namespace qz::app

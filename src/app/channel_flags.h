// Per-channel flags in the sealed partition "config", stored under the flag name, a colon and a
// channel key: "skip_patch", "virtualize" and "sandbox" ("1" or "0", saved by the pages) and
// "sandbox_health" ("ok" or "broken", recorded by the patch run).
#pragma once

#include <optional>
#include <string_view>

#include "app/channel_arg.h"
#include "app/local_store.h"
#include "app/sealed_partition.h"
#include "base/kv_store.h"
#include "base/result.h"

namespace qz::app {

inline constexpr std::string_view kSkipPatchFlag = "skip_patch";
inline constexpr std::string_view kVirtualizeFlag = "virtualize";
inline constexpr std::string_view kSandboxFlag = "sandbox";
inline constexpr std::string_view kSandboxHealthFlag = "sandbox_health";

// The stored bytes of `flag` for `channel`, nullopt when absent, or the store's (or the seal's)
// error text. Read under the channel key first; when that is absent, under one fallback: the
// flag name and the colon alone for the public channel; the trimmed path for a channel whose
// name gave the key (none when that path is empty).
Result<std::optional<kv::Bytes>> read_channel_flag(const SealedPartition& config,
                                                   std::string_view flag,
                                                   const ChannelArg& channel);

// Whether a flag's stored bytes are exactly `text` ("1", "broken", ...).
bool stored_equals(const kv::Bytes& stored, std::string_view text);

// Stores "1" (enabled) or "0" sealed under `flag`, a colon and `channel_key` exactly as given.
Result<void> write_channel_flag(const LocalStore& store,
                                std::string_view flag,
                                std::string_view channel_key,
                                bool enabled);

}  // namespace qz::app

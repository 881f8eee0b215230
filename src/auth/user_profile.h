// The signed-in player's profile (auth/profile_record.h) as the launcher reads and writes it, its
// in-memory cache, and the list of release channels the profile grants. auth/userinfo.h fetches
// it from the provider.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/channel_arg.h"
#include "app/local_store.h"
#include "auth/profile_record.h"
#include "base/result.h"

namespace qz::auth {

struct AuthState;

// The profile's JSON form, as stored under "auth_profile" (compact) and answered to the pages:
// "sub", "name", "username", "custom_data" in this order, an absent name or username as null,
// the custom data as it is.
nlohmann::ordered_json serialize_user_profile(const UserProfile& profile);

// The profile: a copy of the cached one; else the one stored under "auth_profile", which then
// fills the cache; nullopt when none is stored or the stored text is not a `UserProfile` (it
// stays stored as it is); or the store's error text. The cache's lock is not held while the
// store is read.
Result<std::optional<UserProfile>> load_user_profile(AuthState& auth, const app::LocalStore& store);

// The channels the player may patch: the public channel ("Public", "manifest.qzc") first, then
// every entry of the array at "/patcher/channels" of the profile's custom data that is an object
// with a non-empty trimmed "path" and "name" (JSON strings), other than the path "manifest.qzc"
// and the name "Public"; names and paths trimmed, every switch off, repeats kept. nullopt when
// there is no profile (none stored, or a store error, whose text is dropped).
std::optional<std::vector<app::ChannelArg>> profile_channels(AuthState& auth,
                                                             const app::LocalStore& store);

}  // namespace qz::auth

#include "auth/user_profile.h"

#include <string_view>

#include "auth/auth_state.h"
#include "base/json_typed.h"
#include "base/unicode.h"

namespace qz::auth {

using app::ChannelArg;
using app::LocalStore;

nlohmann::ordered_json serialize_user_profile(const UserProfile& profile) {
  using Json = nlohmann::ordered_json;
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
  };
  Json out = Json::object();
  out["sub"] = profile.sub;
  out["name"] = text_or_null(profile.name);
  out["username"] = text_or_null(profile.username);
  out["custom_data"] = Json(profile.custom_data);
  return out;
}

Result<std::optional<UserProfile>> load_user_profile(AuthState& auth, const LocalStore& store) {
  if (auto cached = auth.profile_cache.get())
    return cached;
  auto stored = store_get_sealed(store.auth, kv::bytes_of(app::kAuthProfileKey));
  if (!stored)
    return fail(std::move(stored.error()));
  if (!stored->has_value())
    return std::optional<UserProfile>();
  const kv::Bytes& bytes = **stored;
  auto profile = json::parse_as<UserProfile>(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!profile)
    return std::optional<UserProfile>();
  auth.profile_cache.set(*profile);
  return std::optional<UserProfile>(std::move(*profile));
}

namespace {

// The member `key` of `entry` when it is a string, trimmed; else empty.
std::string_view trimmed_text(const nlohmann::json& entry, std::string_view key) {
  const auto& members = entry.get_ref<const nlohmann::json::object_t&>();
  auto it = members.find(key);
  if (it == members.end() || !it->second.is_string())
    return {};
  return unicode::trim(it->second.get_ref<const std::string&>());
}

// The value at "/patcher/channels" of `custom_data`, or null when the path does not resolve.
const nlohmann::json* granted_channels(const nlohmann::json& custom_data) {
  const nlohmann::json* at = &custom_data;
  for (std::string_view member : {"patcher", "channels"}) {
    const auto* members = at->get_ptr<const nlohmann::json::object_t*>();
    if (members == nullptr)
      return nullptr;
    auto it = members->find(member);
    if (it == members->end())
      return nullptr;
    at = &it->second;
  }
  return at;
}

}  // namespace

std::optional<std::vector<ChannelArg>> profile_channels(AuthState& auth, const LocalStore& store) {
  auto profile = load_user_profile(auth, store);
  if (!profile || !profile->has_value())
    return std::nullopt;
  std::vector<ChannelArg> channels{app::public_channel()};
  const nlohmann::json* granted = granted_channels((*profile)->custom_data);
  if (granted == nullptr || !granted->is_array())
    return channels;
  for (const nlohmann::json& entry : *granted) {
    if (!entry.is_object())
      continue;
    std::string_view path = trimmed_text(entry, "path");
    std::string_view name = trimmed_text(entry, "name");
    if (path.empty() || name.empty() || path == app::kPublicManifest ||
        name == app::kPublicChannelName)
      continue;
    channels.push_back(ChannelArg{.path = std::string(path), .name = std::string(name)});
  }
  return channels;
}

}  // namespace qz::auth

// `UserProfile`, the signed-in player's profile as the launcher keeps it, and how it is read
// from JSON.
//
// `UserProfile` reads from an object ("sub" required; "name" and "username" text or null;
// "custom_data" any value, null when absent; other keys ignored) or from an array of the four
// values in that order. Failure texts: "missing field `sub`", "duplicate field `<key>`",
// "invalid type: <found>, expected struct UserProfile", "invalid length 0, expected struct
// UserProfile with 4 elements", and the field readers' "invalid type" texts.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json_record.h"

namespace qz::auth {

struct UserProfile {
  std::string sub;
  std::optional<std::string> name;
  std::optional<std::string> username;
  nlohmann::json custom_data;
  bool operator==(const UserProfile&) const = default;
};

}  // namespace qz::auth

template <>
struct qz::json::Record<qz::auth::UserProfile> {
  using UserProfile = qz::auth::UserProfile;
  static constexpr std::string_view name = "UserProfile";
  static constexpr auto fields = std::tuple(field("sub", &UserProfile::sub, Absent::kRequired),
                                            field("name", &UserProfile::name),
                                            field("username", &UserProfile::username),
                                            field("custom_data", &UserProfile::custom_data));
};

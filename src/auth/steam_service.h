// The service's Steam endpoints as the launcher talks to them: the sign-in (auth/steam_login.h),
// the account link and the account check (auth/steam_account.h). Each takes a POST of a small
// JSON object of texts, sent https only and following no redirect, since the body carries a
// Steam ticket or an access token (a 3xx answer is a failed status); with Content-Type
// "application/json" and no credential header.
//
// The answers, read with the JSON readers (base/json_record.h: other keys ignored, a key given
// twice refused, an array of the values in field order taken for the object):
// - `MintedToken`: "access_token" text and "expires_in" its lifetime in seconds, both required;
//   the lifetime is a non-negative integer up to 2^64 - 1 ("invalid value: integer `-1`,
//   expected u64", "invalid type: floating point `1.5`, expected u64").
// - `SteamAuthResult`: "userinfo" (the token for the provider's userinfo endpoint) and
//   "resources" (the service's resources' tokens by resource name, maybe none), both required; a
//   resource name given twice keeps its later token.
// - `SteamCheckApiResponse`: "exists", a boolean, required; "steam_name", text, null or absent
//   for none.
//
// Threads: any; `post_to_steam_service` blocks for its request.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "auth/steam_state.h"
#include "base/http_client.h"
#include "base/json_record.h"
#include "base/result.h"
#include "base/scrambled.h"

namespace qz::auth {

struct MintedToken {
  std::string access_token;
  uint64_t expires_in = 0;
  bool operator==(const MintedToken&) const = default;
};

struct SteamAuthResult {
  MintedToken userinfo;
  std::map<std::string, MintedToken> resources;
  bool operator==(const SteamAuthResult&) const = default;
};

struct SteamCheckApiResponse {
  bool exists = false;
  std::optional<std::string> steam_name;
  bool operator==(const SteamCheckApiResponse&) const = default;
};

// Sends `body` to the endpoint at `address` (a scrambled setting) through `SteamState`'s client,
// as said above, and then wipes the request and the texts of `body`. A 2xx answer's body goes to
// `on_chunk` when one is given (http::Request::on_chunk). Failures are the HTTP client's texts.
Result<http::Response> post_to_steam_service(const SteamState& steam,
                                             const Scrambled& address,
                                             nlohmann::json body,
                                             http::ChunkSink on_chunk = {});

// "<what> (<status>): <body>" for an answer whose status is outside 200 to 299: the status as
// http::status_text writes it ("403 Forbidden"), the body as text with every invalid UTF-8
// sequence replaced.
std::string failed_status_text(std::string_view what, const http::Response& response);

// A check answer as the page gets it: {"exists": ..., "steam_name": the name or null}.
nlohmann::json serialize_steam_check(const SteamCheckApiResponse& answer);

}  // namespace qz::auth

template <>
struct qz::json::Record<qz::auth::MintedToken> {
  using T = qz::auth::MintedToken;
  static constexpr std::string_view name = "MintedToken";
  static constexpr auto fields =
      std::tuple(field("access_token", &T::access_token, Absent::kRequired),
                 field("expires_in", &T::expires_in, Absent::kRequired));
};

template <>
struct qz::json::Record<qz::auth::SteamAuthResult> {
  using T = qz::auth::SteamAuthResult;
  static constexpr std::string_view name = "SteamAuthResult";
  static constexpr auto fields = std::tuple(field("userinfo", &T::userinfo, Absent::kRequired),
                                            field("resources", &T::resources, Absent::kRequired));
};

template <>
struct qz::json::Record<qz::auth::SteamCheckApiResponse> {
  using T = qz::auth::SteamCheckApiResponse;
  static constexpr std::string_view name = "SteamCheckApiResponse";
  static constexpr auto fields = std::tuple(field("exists", &T::exists, Absent::kRequired),
                                            field("steam_name", &T::steam_name));
};

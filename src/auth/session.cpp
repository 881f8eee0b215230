#include "auth/session.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <tuple>

#include "base/json_record.h"

namespace qz::json {

template <>
struct Record<auth::CachedToken> {
  static constexpr std::string_view name = "CachedToken";
  static constexpr auto fields =
      std::tuple(field("token", &auth::CachedToken::token, Absent::kRequired),
                 field("expiresAt", &auth::CachedToken::expiresAt, Absent::kRequired));
};

template <>
struct Record<auth::Session::Oidc> {
  static constexpr std::string_view name = "Oidc";
  static constexpr auto fields =
      std::tuple(field("refreshToken", &auth::Session::Oidc::refreshToken),
                 field("grantVersion", &auth::Session::Oidc::grantVersion));
};

template <>
struct Record<auth::Session::Steam> {
  static constexpr std::string_view name = "Steam";
  static constexpr auto fields = std::tuple(field("userinfo", &auth::Session::Steam::userinfo),
                                            field("resources", &auth::Session::Steam::resources));
};

}  // namespace qz::json

namespace qz::auth {
namespace {

using Json = nlohmann::ordered_json;

Json token_json(const CachedToken& token) {
  Json out = Json::object();
  out["token"] = token.token;
  out["expiresAt"] = token.expiresAt;
  return out;
}

Json session_json(const Session::Oidc& oidc) {
  Json out = Json::object();
  out["source"] = "oidc";
  out["refreshToken"] = oidc.refreshToken ? Json(*oidc.refreshToken) : Json(nullptr);
  out["grantVersion"] = oidc.grantVersion;
  return out;
}

Json session_json(const Session::Steam& steam) {
  Json out = Json::object();
  out["source"] = "steam";
  out["userinfo"] = steam.userinfo ? token_json(*steam.userinfo) : Json(nullptr);
  Json resources = Json::object();
  for (const auto& [name, token] : steam.resources)
    resources[name] = token_json(token);
  out["resources"] = std::move(resources);
  return out;
}

// Reads the members of the object `value` (the "source" one aside) as the session kind K.
template <class K>
Result<Session> read_kind(const nlohmann::json& value, const json::Duplicates& duplicates) {
  auto kind = json::read<K>(value, &duplicates);
  if (!kind)
    return fail(std::move(kind.error()));
  return Session{std::move(*kind)};
}

}  // namespace

std::string write_session(const Session& session) {
  Json out = std::visit([](const auto& kind) { return session_json(kind); }, session.kind);
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<Session> read_session(std::string_view text) {
  auto document = json::parse_document(text);
  if (!document)
    return fail(std::move(document.error()));
  const nlohmann::json& value = document->value();
  const auto* members = value.get_ptr<const nlohmann::json::object_t*>();
  if (members == nullptr)
    return fail(json::invalid_type(json::describe(value), "internally tagged enum Session"));
  auto source_member = members->find("source");
  if (source_member == members->end())
    return fail(json::missing_field("source"));
  if (document->duplicates().contains(value, "source"))
    return fail(json::duplicate_field("source"));
  auto source = json::read<std::string>(source_member->second);
  if (!source)
    return fail(std::move(source.error()));
  if (*source == "oidc")
    return read_kind<Session::Oidc>(value, document->duplicates());
  if (*source == "steam")
    return read_kind<Session::Steam>(value, document->duplicates());
  return fail(fmt::format("unknown variant `{}`, expected `oidc` or `steam`", *source));
}

}  // namespace qz::auth

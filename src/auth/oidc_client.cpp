#include "auth/oidc_client.h"

#include <fmt/format.h>

#include <memory>
#include <tuple>

#include "auth/account_settings.h"
#include "base/json_record.h"
#include "base/secret.h"
#include "base/utf8.h"

namespace qz::json {

template <>
struct Record<auth::OidcConfig> {
  using C = auth::OidcConfig;
  static constexpr std::string_view name = "OidcConfig";
  static constexpr auto fields =
      std::tuple(field("authorization_endpoint", &C::authorization_endpoint, Absent::kRequired),
                 field("token_endpoint", &C::token_endpoint, Absent::kRequired),
                 field("userinfo_endpoint", &C::userinfo_endpoint, Absent::kRequired),
                 field("end_session_endpoint", &C::end_session_endpoint, Absent::kRequired),
                 field("revocation_endpoint", &C::revocation_endpoint, Absent::kRequired));
};

template <>
struct Record<auth::TokenResponse> {
  using T = auth::TokenResponse;
  static constexpr std::string_view name = "TokenResponse";
  static constexpr auto fields =
      std::tuple(field("access_token", &T::access_token, Absent::kRequired),
                 field("refresh_token", &T::refresh_token));
};

}  // namespace qz::json

namespace qz::auth {
namespace {

// A request leaves no copy of its address (a scrambled setting) or of its grant behind.
void wipe_request(http::Request& request) {
  wipe(request.body);
  wipe(request.url);
}

}  // namespace

Result<OidcConfig> read_oidc_config(const http::Response& response) {
  auto config = http::json_body<OidcConfig>(response);
  if (!config)
    return config;
  const std::pair<std::string_view, const std::string*> endpoints[] = {
      {"authorization_endpoint", &config->authorization_endpoint},
      {"token_endpoint", &config->token_endpoint},
      {"userinfo_endpoint", &config->userinfo_endpoint},
      {"end_session_endpoint", &config->end_session_endpoint},
      {"revocation_endpoint", &config->revocation_endpoint}};
  for (const auto& [name, url] : endpoints) {
    if (!url->starts_with("https://"))
      return fail(fmt::format("`{}` is not an https URL", name));
  }
  return config;
}

Result<TokenResponse> read_token_response(const http::Response& response) {
  return http::json_body<TokenResponse>(response);
}

Result<OidcConfig> fetch_oidc_config(AuthState& auth) {
  if (auto kept = auth.oidc_config.get())
    return *kept;

  http::Request request;
  {
    SecretText address = auth.oidc->discovery_url.reveal();
    request = http::Request::get(address.str());
  }
  request.https_only = true;
  auto sent = auth.http->send(request);
  wipe_request(request);
  if (!sent)
    return fail(fmt::format("OIDC discovery request failed: {}", sent.error()));
  if (sent->status >= 400 && sent->status <= 599)
    return fail(fmt::format("OIDC discovery failed: {}", http::error_for_status(*sent).error()));
  auto config = read_oidc_config(*sent);
  if (!config)
    return fail(fmt::format("Invalid OIDC discovery document: {}", config.error()));
  auth.oidc_config.set(std::make_shared<const OidcConfig>(*config));
  return config;
}

std::expected<TokenResponse, TokenRequestError> request_token(const AuthState& auth,
                                                              std::string_view token_endpoint,
                                                              std::vector<FormPair> pairs) {
  http::Request request = http::Request::post(std::string(token_endpoint));
  {
    SecretText client_id = auth.oidc->client_id.reveal();
    pairs.emplace_back("client_id", client_id.str());
    request.form(pairs);
  }
  for (auto& [name, value] : pairs)
    wipe(value);
  request.https_only = true;
  request.no_redirects();
  auto sent = auth.http->send(request);
  wipe_request(request);
  if (!sent)
    return std::unexpected(
        TokenRequestError{fmt::format("token request failed: {}", sent.error()), true});
  if (!sent->ok()) {
    bool refused = sent->status == 400 || sent->status == 401;
    return std::unexpected(TokenRequestError{
        fmt::format("token request rejected ({}): {}", http::status_text(sent->status),
                    utf8::to_valid_lossy(sent->body)),
        !refused});
  }
  auto answer = read_token_response(*sent);
  wipe(sent->body);
  if (!answer)
    return std::unexpected(
        TokenRequestError{fmt::format("invalid token response: {}", answer.error()), true});
  return std::move(*answer);
}

}  // namespace qz::auth

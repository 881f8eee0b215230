// The OpenID Connect provider client: the provider's discovery document, fetched once a process
// and kept in `AuthState`, and token requests to its token endpoint.
//
// `fetch_oidc_config` answers the configuration kept in `AuthState`, or fetches the discovery
// document (https only; its address revealed from the accounts' settings for this request) and
// keeps the first one that reads. Failure texts; nothing is kept, so the next call tries again:
//   "OIDC discovery request failed: {}"     no answer: the HTTP client's text
//   "OIDC discovery failed: {}"             a status from 400 to 599: the HTTP client's status text
//   "Invalid OIDC discovery document: {}"   any other status whose body is not a discovery
//       document ("error decoding response body: missing field `revocation_endpoint`"), or one
//       with an endpoint that is not https ("`token_endpoint` is not an https URL")
//
// `request_token` posts the caller's form pairs and then ("client_id", the launcher's client id)
// to a token endpoint, https only and following no redirect (the body carries a grant). Failures
// carry `keep_session`: false only when the provider refused the grant (400 or 401), so a caller
// holding a session gives it up then and keeps it otherwise.
//   "token request failed: {}"              no answer: the HTTP client's text; kept
//   "token request rejected ({}): {}"       a status outside 200 to 299 ("400 Bad Request") and
//                                           the body as text; kept unless 400 or 401
//   "invalid token response: {}"            a 2xx body that is not a token answer; kept
//
// Both block the calling thread for the request: call them from a task. Threads: any, at once;
// the configuration's lock is held only to copy it in or out.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/auth_state.h"
#include "base/http_client.h"
#include "base/result.h"

namespace qz::auth {

// The provider's endpoints, as its discovery document gives them; each begins "https://".
struct OidcConfig {
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string userinfo_endpoint;
  std::string end_session_endpoint;
  std::string revocation_endpoint;
  bool operator==(const OidcConfig&) const = default;
};

// The token endpoint's answer.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
};

struct TokenRequestError {
  std::string text;
  // Whether a session that asked for the token should be kept (see above).
  bool keep_session = true;
};

using FormPair = std::pair<std::string, std::string>;

Result<OidcConfig> fetch_oidc_config(AuthState& auth);

std::expected<TokenResponse, TokenRequestError> request_token(const AuthState& auth,
                                                              std::string_view token_endpoint,
                                                              std::vector<FormPair> pairs);

// How the two operations read a 2xx answer: a discovery document whose endpoints are all https,
// and a token answer. The failure texts are those that follow "Invalid OIDC discovery document: "
// and "invalid token response: ".
Result<OidcConfig> read_oidc_config(const http::Response& response);
Result<TokenResponse> read_token_response(const http::Response& response);

}  // namespace qz::auth

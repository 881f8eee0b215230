/*
 * Signs the player out, first at the provider and then locally. The provider's part is a best
 * effort: a failed discovery, revocation or page opening is dropped, and the local session is
 * cleared all the same. Only a session that cannot be loaded or cleared makes the answer a
 * failure.
 */
#include "auth/oidc_logout.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "auth/account_settings.h"
#include "auth/oidc_client.h"
#include "auth/session_store.h"
#include "base/http_client.h"
#include "base/secret.h"
#include "base/url.h"

namespace qz::auth {
namespace {

// How long the provider has to answer the revocation.
constexpr std::chrono::seconds kRevocationTimeout{10};

// Moves the token out of the caller's string, which must not be read as a token afterwards.
void revoke(const AuthState& auth, const OidcConfig& config, std::string& refresh_token) {
  http::Request request = http::Request::post(config.revocation_endpoint);
  std::vector<FormField> form;
  {
    SecretText client_id = auth.oidc->client_id.reveal();
    form = {{"client_id", client_id.str()}, {"token", std::move(refresh_token)}};
  }
  request.form(form);
  for (auto& [name, value] : form)
    wipe(value);
  // The body carries a live token, so it must not travel in the clear or be passed on to another
  // address.
  request.https_only = true;
  request.no_redirects();
  request.timeout = kRevocationTimeout;
  (void)auth.http->send(request);
  // The form was encoded into the body, which therefore holds the token too.
  wipe(request.body);
}

// The provider's end-session page for this launcher; nullopt when the endpoint does not read.
std::optional<std::string> end_session_url(const AuthState& auth, const OidcConfig& config) {
  auto url = Url::parse(config.end_session_endpoint);
  if (!url)
    return std::nullopt;
  std::vector<FormField> pairs;
  {
    SecretText client_id = auth.oidc->client_id.reveal();
    SecretText redirect = auth.oidc->post_logout_redirect_uri.reveal();
    pairs = {{"client_id", client_id.str()}, {"post_logout_redirect_uri", redirect.str()}};
  }
  auto appended = url->append_to_query(pairs);
  for (auto& [name, value] : pairs)
    wipe(value);
  if (!appended)
    return std::nullopt;
  return url->text();
}

}  // namespace

Result<void> logout(framework::AppHandle& app, AuthState& auth, const app::LocalStore& store) {
  std::optional<std::string> page;
  {
    // Held from loading the session until its token has been revoked, and released at the end of
    // the block, before the browser is asked for anything.
    auto renewing = auth.renewal.take();
    auto session = load_session(auth, store);
    if (!session)
      return fail(std::move(session.error()));
    // Null when there is no session or it is of another kind; the provider's part is then skipped
    // and only the clearing is left.
    auto* oidc = *session ? std::get_if<Session::Oidc>(&(*session)->kind) : nullptr;
    if (oidc != nullptr && oidc->refreshToken) {
      // Without a configuration neither endpoint is known, so there is no revocation and no page.
      if (auto config = fetch_oidc_config(auth)) {
        revoke(auth, *config, *oidc->refreshToken);
        page = end_session_url(auth, *config);
      }
      wipe(*oidc->refreshToken);
    }
  }
  if (page)
    (void)app.open_url(std::move(*page));
  // Taken again for the clearing, whose result is the answer.
  auto renewing = auth.renewal.take();
  return clear_session(auth, store);
}

}  // namespace qz::auth

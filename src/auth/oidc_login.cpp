/*
 * Prepares a browser sign-in and hands it over. login_oidc drives the rest: it draws the state and
 * the verifier, puts the state and the verifier's hash in the address, seals both originals in the
 * local store, and only then opens the browser. The callback depends on that order, since it
 * finishes from the stored record. The verifier itself never goes into the address, and its
 * working copies are wiped once they have served.
 */
#include "auth/oidc_login.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <vector>

#include "app/sealed_partition.h"
#include "auth/oidc_client.h"
#include "auth/signin_session.h"
#include "base/base64.h"
#include "base/hash.h"
#include "base/random.h"
#include "base/secret.h"
#include "base/url.h"

namespace qz::auth {
namespace {

// 32 fresh random bytes in base64url: a state or a code verifier.
std::string random_token() {
  // 32 bytes are 256 bits at 6 bits a character: 42 full characters and one for the last 4 bits,
  // 43 without padding. The raw bytes are wiped here; the text is the caller's to wipe.
  std::array<uint8_t, 32> bytes = random_bytes<32>();
  std::string token = base64url_encode(bytes);
  wipe(bytes);
  return token;
}

}  // namespace

// Hashes the verifier's text as it stands, not the bytes it encodes, because the provider repeats
// this on the text it is sent later. The digest is 32 bytes as well, so the challenge also has 43
// characters.
std::string code_challenge(std::string_view code_verifier) {
  return base64url_encode(sha256(code_verifier));
}

// Inside, code_challenge is the parameter and hides the function of that name: the caller passes
// the finished challenge.
Result<std::string> authorization_url(std::string_view authorization_endpoint,
                                      const OidcSettings& settings,
                                      std::string_view state,
                                      std::string_view code_challenge) {
  auto url = Url::parse(authorization_endpoint);
  if (!url)
    return fail(fmt::format("invalid authorization_endpoint: {}", url.error()));
  // A list and not a map, since resource occurs three times and the order is kept.
  std::vector<FormField> pairs;
  auto add = [&pairs](std::string_view name, std::string_view value) {
    pairs.emplace_back(std::string(name), std::string(value));
  };
  // The revealed text lives only for this call, but add copies it into pairs, which is why the
  // values are wiped below.
  auto add_setting = [&add](std::string_view name, const Scrambled& setting) {
    SecretText value = setting.reveal();
    add(name, value.view());
  };
  add_setting("client_id", settings.client_id);
  add("redirect_uri", kSigninRedirectUri);
  add("response_type", "code");
  add_setting("scope", settings.scope);
  add("state", state);
  add("code_challenge", code_challenge);
  add("code_challenge_method", "S256");
  add("prompt", "consent");
  add_setting("resource", settings.game_resource);
  add_setting("resource", settings.chat_resource);
  add_setting("resource", settings.web_api_resource);
  // The result is looked at only after the wipe, so a failed append clears the values too.
  auto appended = url->append_to_query(pairs);
  for (auto& [name, value] : pairs)
    wipe(value);
  if (!appended)
    return fail(fmt::format("invalid authorization_endpoint: {}", appended.error()));
  return url->text();
}

Result<void> login_oidc(framework::AppHandle& app, AuthState& auth, const app::LocalStore& store) {
  auto config = fetch_oidc_config(auth);
  if (!config)
    return fail(std::move(config.error()));
  // Two separate draws: the state is visible in the address, so the verifier must not be derivable
  // from it.
  SignInSession pending{std::string(kSigninRedirectUri), random_token(), random_token()};
  auto url = authorization_url(config->authorization_endpoint, *auth.oidc, pending.state,
                               code_challenge(pending.code_verifier));
  if (!url) {
    wipe(pending.code_verifier);
    return fail(std::move(url.error()));
  }
  // The record contains the verifier again, so both texts need their own wipe, and the record's
  // comes before the store's result is checked.
  std::string record = write_signin_session(pending);
  wipe(pending.code_verifier);
  auto stored = app::store_put_sealed(store.auth, kv::bytes_of(app::kAuthSigninSessionKey),
                                      kv::bytes_of(record));
  wipe(record);
  if (!stored)
    return stored;
  return app.open_url(std::move(*url));
}

}  // namespace qz::auth

/*
 * Turns a deep-link address into a saved session and one event for the pages. The hook posts each
 * address to a sequence, where `handle_signin_callback` runs `finish_signin` and reports its
 * result. That function loads the pending record, lets `check_callback` extract the code, trades
 * the code for tokens, saves the session and loads the profile, returning at the first failure.
 * Codes, verifiers and tokens are wiped or moved onward as soon as they have served, on the early
 * returns too, so a new exit must do the same for what it still holds.
 */
#include "auth/signin_callback.h"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "app/local_store.h"
#include "app/sealed_partition.h"
#include "auth/auth_state.h"
#include "auth/oidc_client.h"
#include "auth/session_store.h"
#include "auth/steam_state.h"
#include "auth/userinfo.h"
#include "base/secret.h"
#include "base/sequence.h"
#include "base/unicode.h"
#include "base/url.h"

namespace qz::auth {
namespace {

constexpr std::string_view kNotReady = "sign-in callback arrived before the launcher was ready";

// The callback's parameters that matter, each its last occurrence.
struct CallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

// No query gives an empty result, which `check_callback` reports as a missing state. For
// `state=x&state=y` the slot ends up holding y.
CallbackQuery read_query(const std::optional<std::string>& query) {
  CallbackQuery out;
  if (!query)
    return out;
  std::vector<FormField> pairs = form_urldecode(*query);
  for (auto& [name, value] : pairs) {
    std::optional<std::string>* slot = name == "code"                ? &out.code
                                       : name == "state"             ? &out.state
                                       : name == "error"             ? &out.error
                                       : name == "error_description" ? &out.error_description
                                                                     : nullptr;
    if (slot != nullptr) {
      // A repeated parameter replaces the earlier value, which is wiped first because it may be a
      // code.
      if (*slot)
        wipe(**slot);
      *slot = std::move(value);
    }
    // Reached for every pair, so values of other names are wiped as well; for a matched name only
    // what the move left behind remains.
    wipe(value);
  }
  return out;
}

// Runs the whole sign-in on the calling thread. The error it returns becomes the payload of
// "login-error" unchanged.
Result<UserProfile> finish_signin(framework::AppHandle& app, std::string_view url) {
  framework::StateRegistry& states = app.states();
  auto* auth = states.get<AuthState>();
  const auto* store = states.get<app::LocalStore>();
  const auto* steam = states.get<SteamState>();
  if (auth == nullptr || store == nullptr || steam == nullptr)
    return fail(std::string(kNotReady));

  auto stored = app::store_get_sealed(store->auth, kv::bytes_of(app::kAuthSigninSessionKey));
  if (!stored)
    return fail(std::move(stored.error()));
  if (!stored->has_value())
    return fail("sign-in session not found");
  // A reference into `stored`, so the wipe below clears the decrypted record itself. `pending`
  // keeps its own strings and stays usable afterwards.
  kv::Bytes& record = **stored;
  auto pending = read_signin_session(
      std::string_view(reinterpret_cast<const char*>(record.data()), record.size()));
  wipe(record);
  if (!pending)
    return fail(std::move(pending.error()));
  auto code = check_callback(*pending, url);
  if (!code) {
    // Only the copy in memory is cleared here; the stored record stays for a later callback.
    wipe(pending->code_verifier);
    return fail(std::move(code.error()));
  }

  auto config = fetch_oidc_config(*auth);
  if (!config) {
    wipe(pending->code_verifier);
    wipe(*code);
    return fail(std::move(config.error()));
  }
  // The code and the verifier are moved into the form, so the failure path below has nothing of
  // them left to wipe.
  auto tokens = request_token(*auth, config->token_endpoint,
                              {{"grant_type", "authorization_code"},
                               {"code", std::move(*code)},
                               {"code_verifier", std::move(pending->code_verifier)},
                               {"redirect_uri", std::move(pending->redirect_uri)}});
  if (!tokens)
    return fail(std::move(tokens.error().text));
  // Only the refresh token goes into the session; this access token is not used.
  wipe(tokens->access_token);

  (void)store->auth.partition.remove(kv::bytes_of(app::kAuthSigninSessionKey));
  Session session{Session::Oidc{std::move(tokens->refresh_token), kGrantVersion}};
  // Declared outside the block so that the result outlives the lock.
  Result<void> saved;
  {
    // Held until the closing brace, so it covers the save but not the profile request below.
    auto renewing = auth->renewal.take();
    saved = save_session(*auth, *store, session);
  }
  // The session may have no refresh token, in which case there is nothing to wipe.
  if (auto& refresh = std::get<Session::Oidc>(session.kind).refreshToken)
    wipe(*refresh);
  if (!saved)
    return fail(std::move(saved.error()));
  return get_user_profile(*auth, *store, *steam);
}

}  // namespace

Result<std::string> check_callback(const SignInSession& pending, std::string_view url) {
  if (!url.starts_with(pending.redirect_uri))
    return fail("callback redirect_uri mismatch");
  auto parsed = Url::parse(url);
  if (!parsed)
    return fail(fmt::format("invalid callback uri: {}", parsed.error()));
  std::optional<std::string> query = parsed->query();
  CallbackQuery answer = read_query(query);
  if (query)
    wipe(*query);

  // Every branch sets `outcome` instead of returning, so that all of them pass the wipe of the
  // code at the end.
  Result<std::string> outcome;
  if (!answer.state) {
    outcome = fail("missing state in callback");
  } else if (*answer.state != pending.state) {
    outcome = fail("callback state mismatch");
  } else if (answer.error) {
    // An absent description leaves a blank at the end, which the trim removes: error `e` alone
    // gives "authorization error: e".
    const std::string text = fmt::format("authorization error: {} {}", *answer.error,
                                         answer.error_description.value_or(""));
    outcome = fail(std::string(unicode::trim(text)));
  } else if (!answer.code) {
    outcome = fail("missing code in callback");
  } else {
    outcome = std::move(*answer.code);
  }
  if (answer.code)
    wipe(*answer.code);
  return outcome;
}

void handle_signin_callback(framework::AppHandle& app, std::string_view url) {
  auto profile = finish_signin(app, url);
  if (profile)
    app.emit("login-success", nlohmann::json(serialize_user_profile(*profile)));
  else
    app.emit("login-error", std::move(profile.error()));
}

// The returned hook and the tasks it posts share ownership of the app, so a queued callback keeps
// the app alive until it has run.
app::SigninHook signin_callback_hook(std::shared_ptr<framework::AppHandle> app, Runtime& runtime) {
  auto callbacks = std::make_shared<Sequence>(runtime);
  return [app = std::move(app), callbacks](std::string url) {
    // Marked mutable so that the task can wipe its own copy of the address, which may carry a
    // code.
    callbacks->post([app, url = std::move(url)]() mutable {
      handle_signin_callback(*app, url);
      wipe(url);
    });
  };
}

}  // namespace qz::auth

// The pending OpenID sign-in, `SignInSession`: what `auth_login_oidc` (auth/oidc_login.h) draws
// and the deep-link callback (auth/signin_callback.h) checks the provider's answer against. At
// most one is pending; it is kept sealed under "auth_signin_session" in the store's partition
// "auth", and a new sign-in overwrites it.
//
// Stored as {"redirect_uri":"daziruda://callback","state":"...","code_verifier":"..."}, compact,
// in this order. Read strictly: all three text members required, other members ignored, a member
// given twice refused, nothing but white space after the object (the JSON reader's texts:
// "missing field `state`", "duplicate field `state`", ...).
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "base/json_record.h"
#include "base/result.h"

namespace qz::auth {

// Where the provider sends the player's browser back: the launcher's deep link.
inline constexpr std::string_view kSigninRedirectUri = "daziruda://callback";

struct SignInSession {
  std::string redirect_uri;
  // The anti-forgery value the callback must carry back.
  std::string state;
  // The PKCE code verifier, sent with the code to redeem it; a secret.
  std::string code_verifier;
  bool operator==(const SignInSession&) const = default;
};

std::string write_signin_session(const SignInSession& session);
Result<SignInSession> read_signin_session(std::string_view text);

}  // namespace qz::auth

template <>
struct qz::json::Record<qz::auth::SignInSession> {
  using S = qz::auth::SignInSession;
  static constexpr std::string_view name = "SignInSession";
  static constexpr auto fields =
      std::tuple(field("redirect_uri", &S::redirect_uri, Absent::kRequired),
                 field("state", &S::state, Absent::kRequired),
                 field("code_verifier", &S::code_verifier, Absent::kRequired));
};

/*
 * Converts the pending sign-in to and from its stored JSON text: writing builds the object by
 * hand, reading follows the `Record` description in the header, so a new field must be added in
 * both places.
 */
#include "auth/signin_session.h"

#include <nlohmann/json.hpp>

namespace qz::auth {

std::string write_signin_session(const SignInSession& session) {
  // `ordered_json` keeps the members in the order given here; plain `json` would sort them by
  // name.
  const nlohmann::ordered_json record = {{"redirect_uri", session.redirect_uri},
                                         {"state", session.state},
                                         {"code_verifier", session.code_verifier}};
  // `replace` turns invalid UTF-8 into U+FFFD, where the default handler would throw.
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<SignInSession> read_signin_session(std::string_view text) {
  return json::parse_as<SignInSession>(text);
}

}  // namespace qz::auth

// Fuzzes the readers of the OpenID provider's answers: the first byte picks the discovery
// document, the token answer or the userinfo profile, the rest is the body. Every body reads or
// gives a failure text, never a crash; a discovery document read has only https endpoints; a
// profile read, written as it is stored and read again is the same profile.
#include <cstdlib>
#include <string>

#include "auth/oidc_client.h"
#include "auth/user_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  qz::http::Response response;
  response.status = 200;
  response.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 3 == 0) {
    auto config = qz::auth::read_oidc_config(response);
    if (config) {
      for (const std::string* url :
           {&config->authorization_endpoint, &config->token_endpoint, &config->userinfo_endpoint,
            &config->end_session_endpoint, &config->revocation_endpoint}) {
        if (!url->starts_with("https://"))
          std::abort();
      }
    } else if (config.error().empty()) {
      std::abort();
    }
  } else if (data[0] % 3 == 1) {
    auto token = qz::auth::read_token_response(response);
    if (!token && token.error().empty())
      std::abort();
  } else {
    auto profile = qz::http::json_body<qz::auth::UserProfile>(response);
    if (!profile) {
      if (profile.error().empty())
        std::abort();
      return 0;
    }
    const std::string stored = qz::auth::serialize_user_profile(*profile).dump();
    auto again = qz::json::parse_as<qz::auth::UserProfile>(stored);
    if (!again || *again != *profile)
      std::abort();
  }
  return 0;
}

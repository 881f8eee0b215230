#include "online/feature_flags.h"

#include <fmt/format.h>

#include <utility>

#include "auth/auth_state.h"
#include "auth/user_profile.h"
#include "base/http_client.h"
#include "base/secret.h"
#include "base/url.h"
#include "online/service_api.h"

namespace qz::online {
namespace {

constexpr ServiceTexts kTexts{"feature flag request failed: ", "invalid feature flag response: "};

}  // namespace

std::string feature_flags_url(std::string_view base,
                              std::string_view realm,
                              std::string_view session_id,
                              std::optional<std::string_view> user_id) {
  std::string url =
      fmt::format("{}/rest/features/frontend?appName=DaziRUDA-launcher&environment={}&sessionId={}",
                  base, is_test_realm(realm) ? "ptr" : "public", encode_component(session_id));
  if (user_id) {
    url += "&userId=";
    url += encode_component(*user_id);
  }
  return url;
}

Result<std::vector<std::string>> read_feature_flags_answer(std::string_view body) {
  auto answer = read_service_answer<Toggles>(body, kTexts);
  if (!answer)
    return fail(std::move(answer.error()));
  std::vector<std::string> names;
  for (Toggle& toggle : answer->toggles) {
    if (toggle.enabled)
      names.push_back(std::move(toggle.name));
  }
  return names;
}

Result<std::vector<std::string>> fetch_feature_flags(const http::Client& client,
                                                     const std::string& url,
                                                     const Scrambled& key) {
  http::Request request = http::Request::get(url);
  {
    SecretText plain = key.reveal();
    request.header("Authorization", plain.str());
  }
  request.no_redirects();
  auto body = fetch_service_body(client, std::move(request), kTexts);
  if (!body)
    return fail(std::move(body.error()));
  return read_feature_flags_answer(*body);
}

Result<std::vector<std::string>> feature_flags(auth::AuthState& auth,
                                               const app::LocalStore& store,
                                               std::string_view base,
                                               const Scrambled& key,
                                               std::string_view realm,
                                               std::string_view session_id) {
  std::optional<std::string> sub;
  if (auto profile = auth::load_user_profile(auth, store); profile && profile->has_value())
    sub = std::move((*profile)->sub);
  return fetch_feature_flags(*auth.http, feature_flags_url(base, realm, session_id, sub), key);
}

}  // namespace qz::online

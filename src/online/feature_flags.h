// The command `feature_flags`: which front-end features the service switches on for this
// launcher, as the names of the enabled toggles. The backend keeps nothing.
//
// The request: GET "{base}/rest/features/frontend?appName=DaziRUDA-launcher&environment={env}
// &sessionId={sessionId}" with env "ptr" for the test realm and "public" otherwise, then
// "&userId={sub}" when the stored profile has one (a profile that cannot be read is left out
// silently); values in the component encoding (base/url.h). Its one header, Authorization, is the
// feature-flag key as it is (no "Bearer", no access token); it follows no redirect.
//
// The answer, `Toggles`: "toggles", a list of `Toggle` (empty when absent); a `Toggle` has "name"
// (text, required) and "enabled" (Boolean, false when absent); null is refused everywhere. The
// result: the names of the enabled toggles in answer order, repeats kept.
//
// Failure texts: "feature flag request failed: {}" and "invalid feature flag response: {}"
// (online/service_api.h). The key never appears in either.
//
// Threads: any thread; it blocks for its request, so call it from a task.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/local_store.h"
#include "base/json_record.h"
#include "base/result.h"
#include "base/scrambled.h"

namespace qz::http {
class Client;
}  // namespace qz::http
namespace qz::auth {
struct AuthState;
}  // namespace qz::auth

namespace qz::online {

struct Toggle {
  std::string name;
  bool enabled = false;
};

struct Toggles {
  std::vector<Toggle> toggles;
};

// The request's address; `user_id` is the profile's `sub`, when there is one.
std::string feature_flags_url(std::string_view base,
                              std::string_view realm,
                              std::string_view session_id,
                              std::optional<std::string_view> user_id);

// An answer's body read as `Toggles`; the enabled names, or "invalid feature flag response: {}".
Result<std::vector<std::string>> read_feature_flags_answer(std::string_view body);

// Sends the request to `url` with `key` (revealed only for the request) and reads the answer.
Result<std::vector<std::string>> fetch_feature_flags(const http::Client& client,
                                                     const std::string& url,
                                                     const Scrambled& key);

// The command's body: the stored profile's `sub` through `load_user_profile`, then the request
// on `AuthState`'s client.
Result<std::vector<std::string>> feature_flags(auth::AuthState& auth,
                                               const app::LocalStore& store,
                                               std::string_view base,
                                               const Scrambled& key,
                                               std::string_view realm,
                                               std::string_view session_id);

}  // namespace qz::online

template <>
struct qz::json::Record<qz::online::Toggle> {
  using T = qz::online::Toggle;
  static constexpr std::string_view name = "Toggle";
  static constexpr auto fields =
      std::tuple(field("name", &T::name, Absent::kRequired), field("enabled", &T::enabled));
};

template <>
struct qz::json::Record<qz::online::Toggles> {
  static constexpr std::string_view name = "Toggles";
  static constexpr auto fields = std::tuple(field("toggles", &qz::online::Toggles::toggles));
};

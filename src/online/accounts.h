// The player's game accounts from the service's tRPC procedures: the commands `account_summary`
// ("user.accounts", with a web API token) and `account_emblem` ("arsenal.emblem", no token).
// Nothing is stored or cached.
//
// "user.accounts" is always asked under "trpc", whatever realm the page has selected, without
// input, with Authorization "Bearer {web API token}", following no redirect. Its data,
// `AccountsSummary`: "public" and "ptr", each a `RealmAccount` or none (absent or null). A
// `RealmAccount`: "botName", a text or none (absent or null), and "aliases", a list of texts
// (empty when absent, null refused). The answer, members in this order:
//   {"public": null | {"botName": text | null, "aliases": [text...]}, "ptr": ...}
// Failure texts: the token getter's, unchanged (before any request), "account list request
// failed: {}" and "invalid account list response: {}".
//
// "arsenal.emblem" takes the input {"username": name}, written compactly with the name as a JSON
// string, at `trpc_url` of the realm; no token is fetched or sent. Its data is an emblem number
// (u32, required), the answer. Failure texts: "emblem request failed: {}" and "invalid emblem
// response: {}". (Texts as online/service_api.h describes them.)
//
// Threads: any thread; each call blocks for its own request, so call it from a task. Calls share
// only the HTTP client, so many run side by side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/local_store.h"
#include "base/json_record.h"
#include "base/result.h"
#include "framework/invoke.h"

namespace qz::http {
class Client;
}  // namespace qz::http
namespace qz::auth {
struct AuthState;
struct SteamState;
}  // namespace qz::auth

namespace qz::online {

struct RealmAccount {
  std::optional<std::string> botName;
  std::vector<std::string> aliases;
};

struct AccountsSummary {
  std::optional<RealmAccount> public_account;  // "public"
  std::optional<RealmAccount> ptr;
};

// The answer as the page gets it.
framework::AnswerJson account_summary_json(const AccountsSummary& summary);

// A body of "user.accounts" read as its envelope, or "invalid account list response: {}".
Result<AccountsSummary> read_account_list_answer(std::string_view body);

// GETs "{base}/trpc/user.accounts" with the web API token and reads the answer.
Result<AccountsSummary> fetch_account_summary(const http::Client& client,
                                              std::string_view base,
                                              std::string_view web_api_token);

// The command's body: a web API token from `get_access_token`, then the request on `AuthState`'s
// client.
Result<AccountsSummary> account_summary(auth::AuthState& auth,
                                        const app::LocalStore& store,
                                        const auth::SteamState& steam,
                                        std::string_view base);

// The emblem input for `name`: {"username":"..."}.
std::string emblem_input(std::string_view name);

// A body of "arsenal.emblem" read as its envelope, or "invalid emblem response: {}".
Result<uint32_t> read_emblem_answer(std::string_view body);

// GETs the emblem of `name` in `realm` and reads the answer.
Result<uint32_t> fetch_account_emblem(const http::Client& client,
                                      std::string_view base,
                                      std::string_view name,
                                      std::string_view realm);

}  // namespace qz::online

template <>
struct qz::json::Record<qz::online::RealmAccount> {
  using A = qz::online::RealmAccount;
  static constexpr std::string_view name = "RealmAccount";
  static constexpr auto fields =
      std::tuple(field("botName", &A::botName), field("aliases", &A::aliases));
};

template <>
struct qz::json::Record<qz::online::AccountsSummary> {
  using S = qz::online::AccountsSummary;
  static constexpr std::string_view name = "AccountsSummary";
  static constexpr auto fields =
      std::tuple(field("public", &S::public_account), field("ptr", &S::ptr));
};

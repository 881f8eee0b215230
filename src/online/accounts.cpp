#include "online/accounts.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "auth/access_token.h"
#include "base/http_client.h"
#include "base/secret.h"
#include "online/service_api.h"

namespace qz::online {
namespace {

constexpr ServiceTexts kAccountTexts{"account list request failed: ",
                                     "invalid account list response: "};
constexpr ServiceTexts kEmblemTexts{"emblem request failed: ", "invalid emblem response: "};

framework::AnswerJson realm_account_json(const std::optional<RealmAccount>& account) {
  if (!account)
    return nullptr;
  framework::AnswerJson out = framework::AnswerJson::object();
  out["botName"] = account->botName ? framework::AnswerJson(*account->botName) : nullptr;
  out["aliases"] = account->aliases;
  return out;
}

}  // namespace

framework::AnswerJson account_summary_json(const AccountsSummary& summary) {
  framework::AnswerJson out = framework::AnswerJson::object();
  out["public"] = realm_account_json(summary.public_account);
  out["ptr"] = realm_account_json(summary.ptr);
  return out;
}

Result<AccountsSummary> read_account_list_answer(std::string_view body) {
  auto answer = read_service_answer<TrpcEnvelope<AccountsSummary>>(body, kAccountTexts);
  if (!answer)
    return fail(std::move(answer.error()));
  return std::move(answer->result.data);
}

Result<AccountsSummary> fetch_account_summary(const http::Client& client,
                                              std::string_view base,
                                              std::string_view web_api_token) {
  // The account list is the player's whatever realm the page shows: always the public prefix.
  http::Request request = http::Request::get(trpc_url(base, "", "user.accounts", std::nullopt));
  request.header("Authorization", fmt::format("Bearer {}", web_api_token)).no_redirects();
  auto body = fetch_service_body(client, std::move(request), kAccountTexts);
  if (!body)
    return fail(std::move(body.error()));
  return read_account_list_answer(*body);
}

Result<AccountsSummary> account_summary(auth::AuthState& auth,
                                        const app::LocalStore& store,
                                        const auth::SteamState& steam,
                                        std::string_view base) {
  auto token = auth::get_access_token(auth, store, steam, auth::Resource::kWebApi);
  if (!token)
    return fail(std::move(token.error()));
  auto summary = fetch_account_summary(*auth.http, base, *token);
  wipe(*token);
  return summary;
}

std::string emblem_input(std::string_view name) {
  return nlohmann::json{{"username", name}}.dump(-1, ' ', false,
                                                 nlohmann::json::error_handler_t::replace);
}

Result<uint32_t> read_emblem_answer(std::string_view body) {
  auto answer = read_service_answer<TrpcEnvelope<uint32_t>>(body, kEmblemTexts);
  if (!answer)
    return fail(std::move(answer.error()));
  return answer->result.data;
}

Result<uint32_t> fetch_account_emblem(const http::Client& client,
                                      std::string_view base,
                                      std::string_view name,
                                      std::string_view realm) {
  auto body = fetch_service_body(
      client, http::Request::get(trpc_url(base, realm, "arsenal.emblem", emblem_input(name))),
      kEmblemTexts);
  if (!body)
    return fail(std::move(body.error()));
  return read_emblem_answer(*body);
}

}  // namespace qz::online

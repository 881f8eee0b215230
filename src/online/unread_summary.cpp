#include "online/unread_summary.h"

#include <utility>

#include "base/http_client.h"
#include "online/service_api.h"

namespace qz::online {
namespace {

constexpr ServiceTexts kTexts{"unread request failed: ", "invalid unread response: "};

}  // namespace

SummaryCounts unread_counts(const UnreadSummary& summary) {
  return SummaryCounts{.guild = summary.guild.value_or(0),
                       .lobby = summary.lobby.value_or(summary.total),
                       .pm = summary.pms.value_or(0)};
}

Result<SummaryCounts> read_unread_answer(std::string_view body) {
  auto answer = read_service_answer<TrpcEnvelope<UnreadSummary>>(body, kTexts);
  if (!answer)
    return fail(std::move(answer.error()));
  return unread_counts(answer->result.data);
}

Result<SummaryCounts> fetch_unread_summary(const http::Client& client,
                                           std::string_view base,
                                           std::string_view realm,
                                           std::string_view chat_token) {
  http::Request request = http::Request::get(trpc_url(base, realm, "chat.unread", std::nullopt));
  request.header("Authorization", fmt::format("Bearer {}", chat_token)).no_redirects();
  auto body = fetch_service_body(client, std::move(request), kTexts);
  if (!body)
    return fail(std::move(body.error()));
  return read_unread_answer(*body);
}

}  // namespace qz::online

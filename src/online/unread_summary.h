// The chat's unread counts from the tRPC procedure "chat.unread": `fetch_unread_summary`, called
// by the chat watcher before it connects and by the chat socket when the page asks for fresh
// counts. It keeps no state between calls.
//
// The procedure's data, `UnreadSummary`: "total" (u32; 0 when absent, null refused), "pms",
// "lobby" and "guild" (u32; absent or null: no value). The counts it gives, in this order:
// guild = `guild`, else 0; lobby = `lobby`, else `total`; pm = `pms`, else 0. A value that is
// present is used as it is: a `lobby` of 0 stays 0 whatever `total` says.
//
// Failure texts: "unread request failed: {}" (no answer, or a status from 400 to 599) and
// "invalid unread response: {}" (a body that breaks off or does not read), as
// online/service_api.h describes them.
//
// Threads: any thread; it blocks for its request, so call it from a task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json_record.h"
#include "base/result.h"

namespace qz::http {
class Client;
}  // namespace qz::http

namespace qz::online {

struct UnreadSummary {
  uint32_t total = 0;
  std::optional<uint32_t> pms;
  std::optional<uint32_t> lobby;
  std::optional<uint32_t> guild;
};

// The three counts a summary gives, as the counters take them (online/unread_counts.h).
struct SummaryCounts {
  uint32_t guild = 0;
  uint32_t lobby = 0;
  uint32_t pm = 0;
  bool operator==(const SummaryCounts&) const = default;
};

SummaryCounts unread_counts(const UnreadSummary& summary);

// A body of "chat.unread" read as its envelope; the counts, or "invalid unread response: {}".
Result<SummaryCounts> read_unread_answer(std::string_view body);

// GETs "chat.unread" of `realm` under `base` (the web API address) with the header
// Authorization "Bearer {chat_token}", following no redirect, and gives the counts.
Result<SummaryCounts> fetch_unread_summary(const http::Client& client,
                                           std::string_view base,
                                           std::string_view realm,
                                           std::string_view chat_token);

}  // namespace qz::online

template <>
struct qz::json::Record<qz::online::UnreadSummary> {
  using S = qz::online::UnreadSummary;
  static constexpr std::string_view name = "UnreadSummary";
  static constexpr auto fields = std::tuple(field("total", &S::total),
                                            field("pms", &S::pms),
                                            field("lobby", &S::lobby),
                                            field("guild", &S::guild));
};

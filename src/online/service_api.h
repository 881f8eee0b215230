// What the online services' requests to the service's web API share: the realm rule and the path
// prefixes, the address of a tRPC procedure, the tRPC answer envelope, and the request steps with
// their two failure texts.
//
// Realms: only the exact, case-sensitive text "ptr" selects the test realm; every other text, the
// empty one included, selects the public realm. tRPC procedures live under "trpc" (public) or
// "ptr-trpc" (test), the REST paths of the realm under "rest" or "ptr-rest".
//
// The request steps (`fetch_service_answer`), written once for every operation:
// 1. the GET request as the operation built it, on the client it names, with only the headers it
//    names (the client adds its own Accept);
// 2. no answer (the request could not be sent, no head came): "{request failed}{client's text}";
// 3. a status from 400 to 599: the same text with the client's status text ("HTTP status client
//    error (401 Unauthorized) for url (...)"); the body is never read;
// 4. any other status goes on: the whole body, read as the operation's record (base/json_record.h:
//    undeclared members skipped, a member given twice refused, nothing but white space after the
//    value). A body that breaks off: "{invalid answer}{client's text}"; one that does not read:
//    "{invalid answer}error decoding response body: {the reader's text}".
// Header values (tokens, keys) are wiped once the request has been sent; no text above holds one.
//
// Threads: any thread; the functions keep no state and block for their request.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/http_client.h"
#include "base/json_record.h"
#include "base/result.h"

namespace qz::online {

// Whether `realm` selects the test realm.
bool is_test_realm(std::string_view realm);
// "ptr-trpc" for the test realm, else "trpc".
std::string_view trpc_prefix(std::string_view realm);
// "ptr-rest" for the test realm, else "rest".
std::string_view rest_prefix(std::string_view realm);

// "{base}/{prefix}/{procedure}", then "?input=" and the component encoding of `input` when one is
// given (an empty input still gives "?input="). `base` has no trailing '/'.
std::string trpc_url(std::string_view base,
                     std::string_view realm,
                     std::string_view procedure,
                     std::optional<std::string_view> input);

// The answer of every tRPC procedure: {"result": {"data": <the procedure's value>}}, both members
// required.
template <class T>
struct TrpcResult {
  T data{};
};
template <class T>
struct TrpcEnvelope {
  TrpcResult<T> result{};
};

// The two failure texts of an operation, each followed by its cause.
struct ServiceTexts {
  std::string_view request_failed;  // "unread request failed: "
  std::string_view invalid_answer;  // "invalid unread response: "
};

// Step 4 alone: `body` read as T, or the operation's answer failure text.
template <class T>
Result<T> read_service_answer(std::string_view body, const ServiceTexts& texts) {
  auto value = qz::json::parse_as<T>(body);
  if (!value)
    return fail(fmt::format("{}{}", texts.invalid_answer, http::body_decode_error(value.error())));
  return value;
}

// Steps 1 to 3: the answer's body, or one of the operation's failure texts.
Result<std::string> fetch_service_body(const http::Client& client,
                                       http::Request request,
                                       const ServiceTexts& texts);

// The request steps: sends `request` and reads the answer as T.
template <class T>
Result<T> fetch_service_answer(const http::Client& client,
                               http::Request request,
                               const ServiceTexts& texts) {
  auto body = fetch_service_body(client, std::move(request), texts);
  if (!body)
    return fail(std::move(body.error()));
  return read_service_answer<T>(*body, texts);
}

}  // namespace qz::online

template <class T>
struct qz::json::Record<qz::online::TrpcResult<T>> {
  static constexpr std::string_view name = "TrpcResult";
  static constexpr auto fields =
      std::tuple(field("data", &qz::online::TrpcResult<T>::data, Absent::kRequired));
};

template <class T>
struct qz::json::Record<qz::online::TrpcEnvelope<T>> {
  static constexpr std::string_view name = "TrpcEnvelope";
  static constexpr auto fields =
      std::tuple(field("result", &qz::online::TrpcEnvelope<T>::result, Absent::kRequired));
};

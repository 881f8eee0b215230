#include "online/service_api.h"

#include "base/secret.h"
#include "base/url.h"

namespace qz::online {

bool is_test_realm(std::string_view realm) {
  return realm == "ptr";
}

std::string_view trpc_prefix(std::string_view realm) {
  return is_test_realm(realm) ? "ptr-trpc" : "trpc";
}

std::string_view rest_prefix(std::string_view realm) {
  return is_test_realm(realm) ? "ptr-rest" : "rest";
}

std::string trpc_url(std::string_view base,
                     std::string_view realm,
                     std::string_view procedure,
                     std::optional<std::string_view> input) {
  std::string url = fmt::format("{}/{}/{}", base, trpc_prefix(realm), procedure);
  if (input) {
    url += "?input=";
    url += encode_component(*input);
  }
  return url;
}

Result<std::string> fetch_service_body(const http::Client& client,
                                       http::Request request,
                                       const ServiceTexts& texts) {
  // A refused status ends the transfer before any of its body arrives.
  request.on_headers = [](const http::Response& head) -> Result<void> {
    if (head.status >= 400 && head.status <= 599)
      return fail(http::error_for_status(http::Response(head)).error());
    return {};
  };
  Result<http::Response> sent = client.send(request);
  for (http::Header& header : request.headers)
    wipe(header.value);
  if (!sent) {
    const std::string_view prefix =
        http::failed_reading_body(sent.error()) ? texts.invalid_answer : texts.request_failed;
    return fail(fmt::format("{}{}", prefix, sent.error()));
  }
  return std::move(sent->body);
}

}  // namespace qz::online

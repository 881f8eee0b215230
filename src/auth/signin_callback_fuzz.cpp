// Fuzzes the checks of a sign-in callback address against a pending sign-in: the input is the
// pending state, a line feed, then the address. Every address ends in one of the callback's
// failure texts or in a code to redeem, and a code comes only with the pending state and no
// provider error.
#include <curl/curl.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "auth/signin_callback.h"
#include "base/url.h"
#include "base/utf8.h"

namespace {

bool is_fixed_text(std::string_view text) {
  for (std::string_view known : {"callback redirect_uri mismatch", "missing state in callback",
                                 "callback state mismatch", "missing code in callback"})
    if (text == known)
      return true;
  return false;
}

bool is_parser_text(std::string_view text) {
  for (int code = 1; code < CURLUE_LAST; ++code)
    if (text == curl_url_strerror(static_cast<CURLUcode>(code)))
      return true;
  return false;
}

// The last value of `name` in the address's query.
std::optional<std::string> last(std::string_view url, std::string_view name) {
  auto parsed = qz::Url::parse(url);
  if (!parsed)
    std::abort();
  std::optional<std::string> value;
  for (auto& [key, found] : qz::form_urldecode(parsed->query().value_or("")))
    if (key == name)
      value = found;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  if (split == std::string_view::npos)
    return 0;
  const qz::auth::SignInSession pending{"daziruda://callback", std::string(input.substr(0, split)),
                                        "verifier"};
  const std::string_view url = input.substr(split + 1);

  auto code = qz::auth::check_callback(pending, url);
  if (!code) {
    const std::string& text = code.error();
    if (is_fixed_text(text))
      return 0;
    if (text.starts_with("invalid callback uri: ")) {
      // One of the parser's fixed descriptions, never the address (which may carry a code).
      if (!is_parser_text(std::string_view(text).substr(22)))
        std::abort();
      return 0;
    }
    if (text.starts_with("authorization error:") && qz::utf8::validate(text) &&
        last(url, "state") == pending.state)
      return 0;
    std::abort();
  }
  if (!url.starts_with(pending.redirect_uri) || last(url, "state") != pending.state ||
      last(url, "error") || last(url, "code") != *code)
    std::abort();
  return 0;
}

#include "base/url.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <new>

#include "base/hex.h"
#include "base/utf8.h"

namespace qz {
namespace {

void append_form_encoded(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (ascii_alnum || c == '*' || c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", c);
  }
}

std::string form_decoded(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
               hex_digit_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return utf8::to_valid_lossy(bytes);
}

CURLU* new_handle() {
  CURLU* handle = curl_url();
  if (handle == nullptr)
    throw std::bad_alloc();
  return handle;
}

}  // namespace

std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string form_urlencode(std::span<const FormField> fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty())
      out += '&';
    append_form_encoded(out, name);
    out += '=';
    append_form_encoded(out, value);
  }
  return out;
}

std::vector<FormField> form_urldecode(std::string_view query) {
  std::vector<FormField> pairs;
  while (!query.empty()) {
    const size_t end = query.find('&');
    const std::string_view piece = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (piece.empty())
      continue;
    const size_t equals = piece.find('=');
    pairs.emplace_back(
        form_decoded(piece.substr(0, equals)),
        equals == std::string_view::npos ? std::string() : form_decoded(piece.substr(equals + 1)));
  }
  return pairs;
}

Result<Url> Url::parse(std::string_view text) {
  Url url(new_handle());
  const std::string copy(text);
  CURLUcode rc = curl_url_set(url.handle_, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  return url;
}

Url::Url(Url&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Url& Url::operator=(Url&& other) noexcept {
  if (this != &other) {
    curl_url_cleanup(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Url::~Url() {
  curl_url_cleanup(handle_);
}

Result<void> Url::follow(std::string_view reference) {
  CURLU* moved = curl_url_dup(handle_);
  if (moved == nullptr)
    throw std::bad_alloc();
  const std::string copy(reference);
  CURLUcode rc = curl_url_set(moved, CURLUPART_URL, copy.c_str(), 0);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(moved);
    return fail(curl_url_strerror(rc));
  }
  curl_url_cleanup(handle_);
  handle_ = moved;
  return {};
}

std::optional<std::string> Url::part(int which, unsigned flags) const {
  char* text = nullptr;
  std::optional<std::string> out;
  if (curl_url_get(handle_, static_cast<CURLUPart>(which), &text, flags) == CURLUE_OK &&
      text != nullptr)
    out = text;
  curl_free(text);
  return out;
}

std::string Url::scheme() const {
  return part(CURLUPART_SCHEME).value_or("");
}

std::string Url::origin() const {
  return scheme() + "://" + part(CURLUPART_HOST).value_or("") + ":" +
         part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
}

std::string Url::host() const {
  return part(CURLUPART_HOST).value_or("");
}

std::optional<std::string> Url::port() const {
  return part(CURLUPART_PORT);
}

std::string Url::path_and_query() const {
  std::string target = part(CURLUPART_PATH).value_or("/");
  if (target.empty())
    target = "/";
  if (std::optional<std::string> query = this->query()) {
    target += '?';
    target += *query;
  }
  return target;
}

std::optional<std::string> Url::query() const {
  return part(CURLUPART_QUERY);
}

Result<void> Url::append_to_query(std::span<const FormField> fields) {
  if (fields.empty())
    return {};
  // Built as a whole address and read again: setting the query alone would have the parser
  // write the query's percent signs in lower case.
  std::string text = this->text();
  const size_t hash = text.find('#');
  const std::string fragment = hash == std::string::npos ? "" : text.substr(hash);
  text.resize(std::min(hash, text.size()));
  const std::optional<std::string> query = this->query();
  text += query && !query->empty() ? '&' : '?';
  text += form_urlencode(fields);
  text += fragment;
  CURLUcode rc = curl_url_set(handle_, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  return {};
}

std::string Url::text() const {
  return part(CURLUPART_URL).value_or("");
}

}  // namespace qz

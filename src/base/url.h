// Addresses and their encodings: an absolute URL as libcurl's parser reads it (the parser the HTTP
// client fetches with); the component encoding of a text placed into an address; and the
// application/x-www-form-urlencoded form of name-value pairs, written (form bodies, query pairs)
// and read (a query's pairs).
//
// `Url::parse` takes an absolute address of any scheme with an authority ("https://host/path",
// "daziruda://callback?code=..."). Its failure texts are the parser's own descriptions ("Bad
// scheme", "No host part in the URL", "Port number was not a decimal number between 0 and 65535",
// "Bad query" for a blank or control character); they never repeat the address, which may carry
// a secret. The address as `text()` gives it back is the parser's: a path of "/" stands for an
// empty one ("daziruda://callback?x" reads back "daziruda://callback/?x"), ".." segments are
// resolved.
//
// The component encoding, for a query value, a fragment or a path segment, works on the text's
// bytes (its UTF-8 form): the unreserved characters of RFC 3986 (ASCII letters, digits, '-', '.',
// '_' and '~') stay as they are, every other byte becomes '%' and two upper-case hex digits. A
// text of unreserved characters only comes out unchanged.
//
// The form encoding writes ASCII letters, digits, '*', '-', '.' and '_' as they are, a blank as
// '+' and every other byte as '%' and two upper-case hex digits; the pairs as "name=value" joined
// by '&'. Reading a query splits it at '&' (empty pieces are skipped) and each piece at its first
// '=' (none: an empty value), then decodes names and values: '+' is a blank, '%' and two hex
// digits one byte, anything else itself; bytes that are not UTF-8 become U+FFFD.
//
// Threads: a Url belongs to one thread at a time; the functions keep no state.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

struct Curl_URL;  // libcurl's CURLU

namespace qz {

using FormField = std::pair<std::string, std::string>;

// `text` in the component encoding.
std::string encode_component(std::string_view text);

// The fields in the form encoding, in order.
std::string form_urlencode(std::span<const FormField> fields);
// The pairs of a query (the text after '?', without the fragment), in order.
std::vector<FormField> form_urldecode(std::string_view query);

class Url {
 public:
  static Result<Url> parse(std::string_view text);
  Url(Url&& other) noexcept;
  Url& operator=(Url&& other) noexcept;
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;
  ~Url();

  // Moves to the address that `reference` names read against this one, as a redirect's Location
  // is read: a relative reference resolves, an absolute one stands alone (a scheme that libcurl
  // cannot fetch fails). Fails with the parser's text and then leaves the address as it was.
  Result<void> follow(std::string_view reference);

  // The scheme, in lower case.
  std::string scheme() const;
  // "scheme://host:port", the scheme's own port filled in when the address names none.
  std::string origin() const;
  // The host as written in the address (an IPv6 address in its brackets).
  std::string host() const;
  // The port when the address writes one; nullopt when it leaves the scheme's own.
  std::optional<std::string> port() const;
  // The path ("/" for an empty one), then '?' and the query when there is one: what a request
  // line asks for.
  std::string path_and_query() const;
  // The query as written, without its '?'; nullopt when there is none.
  std::optional<std::string> query() const;
  // Appends the fields in the form encoding to the query, after a '&' when it has one; a
  // fragment stays last. Fails, leaving the address as it was, when the parser cannot read the
  // address it gives back (its own text).
  Result<void> append_to_query(std::span<const FormField> fields);
  // The whole address.
  std::string text() const;

 private:
  explicit Url(Curl_URL* handle) : handle_(handle) {}
  std::optional<std::string> part(int which, unsigned flags = 0) const;
  Curl_URL* handle_;
};

}  // namespace qz

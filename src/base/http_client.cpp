/*
 * Performs HTTP requests on libcurl, one at a time on pooled easy handles or many side by side on
 * a multi handle. Both ways drive the same exchange: start() sets a handle up for one hop, libcurl
 * runs it while the callbacks fill the hop's transfer state, and end() turns that state into a
 * response, a failure or another hop. Redirects are followed here and not by libcurl, so that the
 * scheme is checked on each hop and credentials can be dropped on the way. The client's handle
 * pool is guarded by a mutex, while a batch has no lock of its own.
 */
#include "base/http_client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/ascii.h"
#include "base/errno_text.h"
#include "base/url.h"

namespace qz::http {
namespace {

constexpr int kMaxRedirects = 10;
// The stage of a failure after the answer's headers.
constexpr std::string_view kReadingBody = "reading response body";
// What a sink's caller still gets of an answer that was not 2xx (its error text).
constexpr size_t kErrorBodyLimit = 64 * 1024;
// Idle transfer handles kept per client, each with its own open connections.
constexpr size_t kPoolLimit = 8;
// libcurl's receive buffer: large pieces keep the per-piece cost low on fast downloads.
constexpr long kReceiveBuffer = 256 * 1024;

// The address as error texts show it: any "user:password@" taken out.
std::string display_url(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos)
    return std::string(url);
  size_t authority = scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", authority);
  if (authority_end == std::string_view::npos)
    authority_end = url.size();
  size_t at = url.substr(authority, authority_end - authority).rfind('@');
  if (at == std::string_view::npos)
    return std::string(url);
  return fmt::format("{}{}", url.substr(0, authority), url.substr(authority + at + 1));
}

// Gives transfer failures their common wording. failed_reading_body() matches its opening words,
// so the two must change together.
std::unexpected<std::string> failure(std::string_view stage,
                                     std::string_view url,
                                     std::string_view cause) {
  return fail(fmt::format("error {} for url ({}): {}", stage, display_url(url), cause));
}

// What the answer's body is for, decided when its headers are complete.
enum class BodyMode { kCollect, kSink, kCollectCapped, kDiscard };

// The state of one hop (one request and its answer), shared with libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const Request* request = nullptr;
  const std::string* url = nullptr;  // the hop's address
  long status = 0;
  std::vector<Header> headers;
  // Tells end() and cancelled() which stage a failure belongs to.
  bool headers_done = false;
  BodyMode mode = BodyMode::kCollect;
  std::string body;
  std::optional<std::optional<uint64_t>> announced;  // looked up at the first sink piece
  // Set when on_headers or on_chunk refuses; end() returns this text as it stands.
  std::optional<std::string> sink_error;
  bool cancelled = false;
  // libcurl writes here through a raw pointer, so the Transfer must keep its address while the
  // handle is in use.
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  bool following_redirect = false;

  std::optional<std::string_view> header(std::string_view name) const {
    for (const Header& h : headers)
      if (equal_ignoring_ascii_case(h.name, name))
        return h.value;
    return std::nullopt;
  }
};

// 300 and 304 are not among them and reach the caller as ordinary answers.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// An all-blank text gives an empty view, by which on_header knows the blank line that ends the
// headers.
std::string_view trim(std::string_view text) {
  const char* blank = " \t\r\n";
  size_t first = text.find_first_not_of(blank);
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// libcurl calls this for each header line, which is not NUL-terminated. A return other than the
// line's full length aborts the transfer, so lines that are ignored must still be reported as
// taken.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (an interim 1xx comes before the final one).
    t->headers.clear();
    t->headers_done = false;
    t->status = 0;
    // "HTTP/1.1 404 Not Found" gives 404: parsing starts after the first space and stops at the
    // next one. Without a readable number the status stays 0.
    if (size_t space = line.find(' '); space != std::string_view::npos)
      std::from_chars(line.data() + space + 1, line.data() + line.size(), t->status);
    return line.size();
  }
  std::string_view content = trim(line);
  if (content.empty()) {
    // The blank line after an interim answer decides nothing; only that of a final answer does.
    if (t->status >= 200) {
      t->headers_done = true;
      // A redirect status without a Location header cannot be followed and is handed out as the
      // answer.
      t->following_redirect =
          t->request->follow_redirects && is_redirect(t->status) && t->header("Location");
      // Only 2xx bodies go to the sink, so that an error page is not taken for the wanted data.
      bool ok = t->status < 300;
      if (t->following_redirect)
        t->mode = BodyMode::kDiscard;
      else if (t->request->on_chunk)
        t->mode = ok ? BodyMode::kSink : BodyMode::kCollectCapped;
      else
        t->mode = BodyMode::kCollect;
      // The caller is not shown the headers of a hop that is about to be followed.
      if (!t->following_redirect && t->request->on_headers) {
        Response head;
        head.status = t->status;
        head.url = *t->url;
        head.headers = t->headers;
        // -1 is libcurl's value for an unknown length.
        curl_off_t length = -1;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0)
          head.content_length = static_cast<uint64_t>(length);
        if (Result<void> taken = t->request->on_headers(head); !taken) {
          t->sink_error = std::move(taken.error());
          return 0;  // ends the transfer
        }
      }
    }
    return line.size();
  }
  size_t colon = content.find(':');
  if (colon != std::string_view::npos)
    t->headers.push_back({std::string(trim(content.substr(0, colon))),
                          std::string(trim(content.substr(colon + 1)))});
  return line.size();
}

// libcurl calls this for each piece of the body. A return other than n ends the transfer, so bytes
// that a mode throws away are reported as taken too.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  switch (t->mode) {
    case BodyMode::kDiscard:
      return n;
    case BodyMode::kCollect:
      t->body.append(data, n);
      return n;
    case BodyMode::kCollectCapped:
      // With 60 KiB collected and a piece of 16 KiB, only 4 KiB are added. The inner min keeps the
      // subtraction from wrapping below zero.
      t->body.append(data,
                     std::min(n, kErrorBodyLimit - std::min(kErrorBodyLimit, t->body.size())));
      return n;
    case BodyMode::kSink:
      break;
  }
  // The outer optional says whether the length was looked up, the inner one whether it is known,
  // so an unknown length is not asked for again with each piece.
  if (!t->announced) {
    curl_off_t length = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->announced =
        length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt;
  }
  Result<void> taken =
      t->request->on_chunk(std::span(reinterpret_cast<const uint8_t*>(data), n), *t->announced);
  if (!taken) {
    t->sink_error = std::move(taken.error());
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// libcurl calls this during stalls too, and a non-zero return aborts the transfer. The flag lets
// end() say "cancelled" in place of libcurl's own text.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->cancelled && t->request->cancelled()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

// The header list of one hop. The values may hold tokens, so libcurl's copies are wiped
// before they are freed.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  // Wiping needs a walk of its own, since curl_slist_free_all frees the nodes and their text
  // together.
  ~HeaderList() {
    for (curl_slist* node = list_; node != nullptr; node = node->next)
      OPENSSL_cleanse(node->data, std::strlen(node->data));
    curl_slist_free_all(list_);
  }

  void add(const Header& h) {
    // libcurl sends "Name;" as a header with an empty value.
    add_line(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // libcurl's own form: "Name:" leaves out a header it would add itself.
  void add_line(std::string line) {
    // libcurl copies the text into a new node, so the local copy can be wiped at once.
    list_ = curl_slist_append(list_, line.c_str());
    OPENSSL_cleanse(line.data(), line.size());
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// The proxy for an http address. libcurl reads every proxy variable itself except upper-case
// HTTP_PROXY, which it ignores on purpose; the launcher honours it like the others, after the
// lower-case form. no_proxy/NO_PROXY still apply to a proxy set here.
const char* upper_case_http_proxy(std::string_view scheme) {
  // Null leaves the choice of proxy to libcurl. A variable set to an empty text counts as not set.
  if (scheme != "http")
    return nullptr;
  const char* lower = std::getenv("http_proxy");
  if (lower != nullptr && *lower != '\0')
    return nullptr;
  const char* upper = std::getenv("HTTP_PROXY");
  return upper != nullptr && *upper != '\0' ? upper : nullptr;
}

}  // namespace

// The state behind a Client, which its batches share. The options and extra certificates are
// settled before create() hands the client out and are only read afterwards; the handle pool is
// what changes, under mu_, so several threads may send at once.
class Client::Impl {
 public:
  explicit Impl(ClientOptions options) : options_(std::move(options)) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    for (CURL* easy : idle_)
      curl_easy_cleanup(easy);
    for (X509* cert : extra_cas_)
      X509_free(cert);
  }

  Result<void> load_extra_cas() {
    const std::filesystem::path& path = options_.extra_ca_file;
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (bio == nullptr) {
      // Saved first, since the calls that follow may change errno.
      int err = errno;
      ERR_clear_error();
      return fail(fmt::format("failed to load CA file {}: {}", path.string(), errno_text(err)));
    }
    // Each certificate read belongs to extra_cas_ from here on, and the destructor frees it.
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
      extra_cas_.push_back(cert);
    BIO_free(bio);
    ERR_clear_error();  // the end of the file reads as an error
    // A file of the wrong kind is refused here, and not noticed only later through failed
    // handshakes.
    if (extra_cas_.empty())
      return fail(fmt::format("failed to load CA file {}: no certificate in it", path.string()));
    return {};
  }

  Result<Response> send(const Request& request);

  // The options every hop gets.
  void configure(CURL* easy, Transfer& t) const;

 private:
  // Takes the handle returned last, or makes a new one outside the lock; null when libcurl cannot
  // make one.
  CURL* acquire() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURL* easy = idle_.back();
        idle_.pop_back();
        return easy;
      }
    }
    return curl_easy_init();
  }

  // Keeps the handle, and so its open connections, for the next request.
  void release(CURL* easy) {
    // The reset clears the options, many of which point into the finished exchange, but leaves
    // connections open.
    curl_easy_reset(easy);
    std::lock_guard lock(mu_);
    // The limit counts idle handles only: more requests than this may run at once, and the surplus
    // handles are closed as they come back.
    if (idle_.size() < kPoolLimit) {
      idle_.push_back(easy);
      return;
    }
    curl_easy_cleanup(easy);
  }

  // libcurl calls this when it has set up a TLS context, so the extra certificates join the
  // default ones and do not replace them. The store takes its own reference to each, so X509_free
  // in the destructor gives up only ours.
  static CURLcode add_extra_cas(CURL*, void* ssl_ctx, void* user) {
    auto* self = static_cast<Impl*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (X509* cert : self->extra_cas_)
      X509_STORE_add_cert(store, cert);  // a certificate already there is not an error
    return CURLE_OK;
  }

  ClientOptions options_;
  std::vector<X509*> extra_cas_;
  std::mutex mu_;
  std::vector<CURL*> idle_;  // guarded by mu_
};

void Client::Impl::configure(CURL* easy, Transfer& t) const {
  // Signals act on the whole process, so with several threads libcurl must not use them for its
  // time limits.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Exchange::end() follows redirects, so libcurl has to hand each one back.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // HTTP/2 is offered over TLS only; plain http stays with HTTP/1.1.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 makes libcurl check that the certificate is made out to the host asked for.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  // Together these end a transfer that stays below 1 byte per second for low_speed_time: a stall
  // fails, while a slow download that still moves may go on.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(options_.low_speed_time.count()));
  // Otherwise the headers of a proxy's CONNECT answer would reach on_header as if they were the
  // server's.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_buffer.data());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  // The progress function is off by default, and cancelling depends on it.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  if (!extra_cas_.empty()) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Impl::add_extra_cas);
    // libcurl wants a plain void*, hence the cast; add_extra_cas only reads through it.
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<Impl*>(this));
  }
  // The limit is for one transfer, so each redirect hop starts it anew.
  if (t.request->timeout)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(t.request->timeout->count()));
}

namespace {

// One request from its first hop to its answer: each hop (the request, then each redirect) is one
// transfer on an easy handle, which send() performs itself and a batch hands to its multi handle.
// Neither copied nor moved: libcurl's callbacks hold the address of its transfer state.
class Exchange {
 public:
  // The client and the request are held by reference and must outlive the exchange. The address
  // and method are copies, because redirects change them.
  Exchange(const Client::Impl& client, const Request& request)
      : client_(client), request_(request), url_(request.url), method_(request.method) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Sets `easy` up for the next hop; a refused address ends the exchange with its failure.
  Result<void> start(CURL* easy);
  // After the hop's transfer ended with `rc`: the outcome, or nothing when a redirect is to be
  // followed (start() again).
  std::optional<Result<Response>> end(CURLcode rc);
  // The outcome when the exchange is stopped from outside before it ended.
  Result<Response> cancelled() const {
    return failure(t_.headers_done ? kReadingBody : "sending request", url_, "cancelled");
  }

 private:
  const Client::Impl& client_;
  const Request& request_;
  std::string url_;
  Method method_;
  // Once a redirect clears this flag or the next, it stays cleared for the rest of the exchange.
  bool send_body_ = true;
  bool keep_credentials_ = true;
  int redirects_ = 0;
  std::optional<Url> current_;  // url_, parsed: set by the first start()
  Transfer t_;
  std::optional<HeaderList> headers_;  // the hop's list, which libcurl reads while it runs
};

Result<void> Exchange::start(CURL* easy) {
  // Only the first hop parses the address; after that end() moves current_ along with each
  // redirect.
  if (!current_) {
    auto parsed = Url::parse(url_);
    if (!parsed)
      return failure("sending request", url_, parsed.error());
    current_ = std::move(*parsed);
  }
  std::string scheme = current_->scheme();
  if (scheme != "http" && scheme != "https")
    return failure("sending request", url_, fmt::format("unsupported URL scheme \"{}\"", scheme));
  // Checked on each hop, so a redirect cannot lead an https_only request to plain http.
  if (request_.https_only && scheme != "https")
    return failure("sending request", url_, "the address is not https");

  // A fresh state keeps the headers, body and error text of a redirect out of the next answer. The
  // handle itself is not reset between hops, so whatever one hop sets, the next must set again or
  // undo.
  t_ = Transfer{};
  t_.easy = easy;
  t_.request = &request_;
  t_.url = &url_;
  client_.configure(easy, t_);
  curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
  // Null also takes back a proxy that an earlier http hop had set.
  curl_easy_setopt(easy, CURLOPT_PROXY, upper_case_http_proxy(scheme));

  // Frees the list of the previous hop, whose transfer has ended. libcurl does not copy the new
  // one, so it has to stay in headers_ until this hop is over.
  HeaderList& headers = headers_.emplace();
  bool has_expect = false;
  bool has_type = false;
  for (const Header& h : request_.headers) {
    bool credential = equal_ignoring_ascii_case(h.name, "Authorization") ||
                      equal_ignoring_ascii_case(h.name, "Proxy-Authorization") ||
                      equal_ignoring_ascii_case(h.name, "Cookie");
    bool body_header = equal_ignoring_ascii_case(h.name, "Content-Type") ||
                       equal_ignoring_ascii_case(h.name, "Content-Length");
    if ((credential && !keep_credentials_) || (body_header && !send_body_))
      continue;
    has_expect = has_expect || equal_ignoring_ascii_case(h.name, "Expect");
    has_type = has_type || equal_ignoring_ascii_case(h.name, "Content-Type");
    headers.add(h);
  }
  if (!has_expect)
    headers.add_line("Expect:");  // no "100-continue" round trip before a body
  if (!has_type)
    headers.add_line("Content-Type:");  // a body of no stated type goes without one
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

  // Takes back the method of the previous hop; a POST redirected to a GET would otherwise still be
  // a POST to libcurl.
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  const char* verb = nullptr;
  switch (method_) {
    case Method::kGet:
      break;
    case Method::kHead:
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      break;
    case Method::kPost:
      verb = "POST";
      break;
    case Method::kPut:
      verb = "PUT";
      break;
    case Method::kPatch:
      verb = "PATCH";
      break;
    case Method::kDelete:
      verb = "DELETE";
      break;
  }
  if (verb != nullptr) {
    // A POST comes here even with an empty body, because it is the POST fields that make libcurl
    // send one. The other methods come here only with a body.
    if (send_body_ && (method_ == Method::kPost || !request_.body.empty())) {
      // The size is given because libcurl would otherwise measure the body up to its first NUL
      // byte. POSTFIELDS keeps just the pointer, so the body must stay in place during the
      // transfer.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request_.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.data());
    }
    if (method_ != Method::kPost)
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb);
  }
  return {};
}

std::optional<Result<Response>> Exchange::end(CURLcode rc) {
  // Looked at first, because rc then says only that a callback stopped the transfer.
  if (t_.sink_error)
    return fail(std::move(*t_.sink_error));
  if (rc != CURLE_OK) {
    // From the most exact cause to the least: our own cancelling, libcurl's detailed text, its
    // general text for rc.
    std::string cause = t_.cancelled                 ? std::string("cancelled")
                        : t_.error_buffer[0] != '\0' ? std::string(t_.error_buffer.data())
                                                     : std::string(curl_easy_strerror(rc));
    return failure(t_.headers_done ? kReadingBody : "sending request", url_, cause);
  }

  if (!t_.following_redirect) {
    Response response;
    response.status = t_.status;
    response.url = url_;
    response.headers = std::move(t_.headers);
    response.body = std::move(t_.body);
    curl_off_t length = -1;
    curl_easy_getinfo(t_.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0)
      response.content_length = static_cast<uint64_t>(length);
    return response;
  }

  // Compared before counting up, so ten redirects are followed and the eleventh fails.
  if (redirects_ == kMaxRedirects)
    return failure("following redirect", url_, "too many redirects");
  ++redirects_;
  // Taken before follow() changes current_, for the comparison below.
  std::string origin = current_->origin();
  if (auto moved = current_->follow(*t_.header("Location")); !moved)
    return failure("following redirect", url_,
                   fmt::format("invalid Location header: {}", moved.error()));
  // One change of origin drops Authorization, Proxy-Authorization and Cookie for good: on the way
  // from one origin to another and back, the last hop goes without them too.
  if (current_->origin() != origin)
    keep_credentials_ = false;
  // 303 turns every method but HEAD into GET, 301 and 302 only POST. A PUT answered with 302 is
  // sent again as a PUT with its body, and 307 and 308 keep method and body for all.
  if ((t_.status == 303 && method_ != Method::kHead) ||
      ((t_.status == 301 || t_.status == 302) && method_ == Method::kPost)) {
    method_ = Method::kGet;
    send_body_ = false;
  }
  // Changed only now, since the failures above name the address that sent the redirect.
  url_ = current_->text();
  return std::nullopt;
}

}  // namespace

Result<Response> Client::Impl::send(const Request& request) {
  CURL* easy = acquire();
  if (easy == nullptr)
    return failure("sending request", request.url, "out of memory");
  // Gives the handle back on every way out. Being declared before the exchange, it runs after the
  // exchange is destroyed.
  struct Releaser {
    Impl* self;
    CURL* easy;
    ~Releaser() { self->release(easy); }
  } releaser{this, easy};

  Exchange exchange(*this, request);
  for (;;) {
    if (auto started = exchange.start(easy); !started)
      return fail(std::move(started.error()));
    if (std::optional<Result<Response>> outcome = exchange.end(curl_easy_perform(easy)))
      return std::move(*outcome);
  }
}

// Runs many requests on one multi handle. An item passes from delayed_ or ready_ to running_ and
// leaves through its done callback, with one owner at a time. Nothing here locks, so add() and
// run() must not overlap on different threads; a done callback may call add().
class Batch::Impl {
 public:
  Impl(std::shared_ptr<Client::Impl> client, size_t max_in_flight)
      : client_(std::move(client)),
        max_(std::max<size_t>(max_in_flight, 1)),
        multi_(curl_multi_init()) {
    // max_ is at least 1, since with 0 run() could never start an item. The first limit caps open
    // connections, the second those kept for reuse.
    const long cap = static_cast<long>(max_);
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, cap);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, cap);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    // A handle must leave the multi handle before it is cleaned up, and the items go last because
    // the handles point into them. Requests that have not ended are dropped without a call to
    // done.
    for (auto& [easy, item] : running_) {
      curl_multi_remove_handle(multi_, easy);
      curl_easy_cleanup(easy);
    }
    running_.clear();
    for (CURL* easy : idle_)
      curl_easy_cleanup(easy);
    curl_multi_cleanup(multi_);
  }

  void add(Request request, Done done, TimePoint not_before) {
    // Numbered in order of add(), whichever queue the item enters, so that cancel_all() can report
    // in that order.
    auto item = std::make_unique<Item>(std::move(request), std::move(done), next_order_++);
    if (not_before > Clock::now())
      delayed_.emplace(not_before, std::move(item));
    else
      ready_.push_back(std::move(item));
  }

  void run(const std::function<bool()>& stop);

 private:
  using Clock = std::chrono::steady_clock;

  struct Item {
    Item(Request r, Done d, uint64_t o)
        : request(std::move(r)), done(std::move(d)), order(o), exchange(nullptr) {}
    Request request;
    Done done;
    uint64_t order;
    // Refers to request above, so it is declared later and destroyed first. Items stay on the
    // heap, so passing their pointer between queues moves neither.
    std::unique_ptr<Exchange> exchange;
  };

  // Starts the item on a handle, or ends it when its address is refused.
  void start(std::unique_ptr<Item> item) {
    CURL* easy = nullptr;
    // A new handle is made only when none is idle and a slot is free, so the batch holds no more
    // than max_ of them.
    if (!idle_.empty()) {
      easy = idle_.back();
      idle_.pop_back();
    } else {
      easy = curl_easy_init();
    }
    if (easy == nullptr) {
      item->done(failure("sending request", item->request.url, "out of memory"));
      return;
    }
    item->exchange = std::make_unique<Exchange>(*client_, item->request);
    begin_hop(easy, std::move(item));
  }

  void begin_hop(CURL* easy, std::unique_ptr<Item> item) {
    if (auto started = item->exchange->start(easy); !started) {
      release(easy);
      item->done(fail(std::move(started.error())));
      return;
    }
    curl_multi_add_handle(multi_, easy);
    // From here running_ owns the item, and collect() finds it again by its handle.
    running_.emplace(easy, std::move(item));
  }

  void release(CURL* easy) {
    curl_easy_reset(easy);
    idle_.push_back(easy);
  }

  // Takes the transfers libcurl reports as ended and hands on their outcome; answers how many.
  size_t collect() {
    size_t ended = 0;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE)
        continue;
      // A hop that ends in a redirect counts too, so run() goes on to drive the next hop without
      // waiting.
      ++ended;
      // Copied out first, because removing the handle makes msg invalid.
      CURL* easy = msg->easy_handle;
      CURLcode rc = msg->data.result;
      curl_multi_remove_handle(multi_, easy);
      auto found = running_.find(easy);
      std::unique_ptr<Item> item = std::move(found->second);
      running_.erase(found);
      std::optional<Result<Response>> outcome = item->exchange->end(rc);
      if (!outcome) {
        begin_hop(easy, std::move(item));  // a redirect: the next hop on the same handle
        continue;
      }
      release(easy);
      item->done(std::move(*outcome));
    }
    return ended;
  }

  // Ends the running items first, then the waiting ones, each group in order of add(). The items
  // move to local lists before their done is called, so a done that calls add() does not change a
  // container being walked.
  void cancel_all() {
    std::vector<std::pair<CURL*, std::unique_ptr<Item>>> running;
    for (auto& [easy, item] : running_)
      running.emplace_back(easy, std::move(item));
    running_.clear();
    std::sort(running.begin(), running.end(),
              [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
    for (auto& [easy, item] : running) {
      curl_multi_remove_handle(multi_, easy);
      release(easy);
      item->done(item->exchange->cancelled());
    }
    std::vector<std::unique_ptr<Item>> queued;
    for (auto& item : ready_)
      queued.push_back(std::move(item));
    ready_.clear();
    for (auto& [when, item] : delayed_)
      queued.push_back(std::move(item));
    delayed_.clear();
    // Merges the two queues by number: if item 3 is delayed and item 4 ready, 3 is still reported
    // first.
    std::sort(queued.begin(), queued.end(),
              [](const auto& a, const auto& b) { return a->order < b->order; });
    for (auto& item : queued)
      item->done(failure("sending request", item->request.url, "cancelled"));
  }

  std::shared_ptr<Client::Impl> client_;
  size_t max_;
  CURLM* multi_;
  uint64_t next_order_ = 0;
  std::deque<std::unique_ptr<Item>> ready_;
  std::multimap<TimePoint, std::unique_ptr<Item>> delayed_;
  std::unordered_map<CURL*, std::unique_ptr<Item>> running_;
  std::vector<CURL*> idle_;
};

void Batch::Impl::run(const std::function<bool()>& stop) {
  constexpr auto kStopCheck = std::chrono::milliseconds(50);
  for (;;) {
    if (stop && stop()) {
      cancel_all();
      return;
    }
    const TimePoint now = Clock::now();
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
      ready_.push_back(std::move(delayed_.begin()->second));
      delayed_.erase(delayed_.begin());
    }
    // An item refused by start() takes no slot, so the loop goes straight on to the next.
    while (running_.size() < max_ && !ready_.empty()) {
      std::unique_ptr<Item> item = std::move(ready_.front());
      ready_.pop_front();
      start(std::move(item));
    }
    if (running_.empty() && ready_.empty() && delayed_.empty())
      return;
    // At most 50 ms, so that stop() is asked again soon, and less when a delayed item is due
    // earlier. Rounding up avoids a run of zero-length waits: 12.3 ms becomes 13, and 0.4 ms
    // becomes 1.
    auto wait = kStopCheck;
    if (!delayed_.empty())
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                std::max(delayed_.begin()->first - now, Clock::duration::zero())));
    // Only delayed items are left, so there is no transfer to poll for.
    if (running_.empty()) {
      std::this_thread::sleep_for(wait);
      continue;
    }
    int active = 0;
    curl_multi_perform(multi_, &active);
    // If a transfer ended, a slot may be free or a new hop waiting, so the next turn starts at
    // once. Otherwise the poll sleeps until a socket is ready or the wait is over.
    if (collect() == 0)
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
}

// Shares ownership of the client's state, so the batch may outlive the Client object.
Batch::Batch(const Client& client, size_t max_in_flight)
    : impl_(std::make_unique<Impl>(client.impl_, max_in_flight)) {}

// Defined here because the unique_ptr needs the complete Impl to delete it.
Batch::~Batch() = default;

void Batch::add(Request request, Done done, TimePoint not_before) {
  impl_->add(std::move(request), std::move(done), not_before);
}

void Batch::run(const std::function<bool()>& stop) {
  impl_->run(stop);
}

Request& Request::json(const nlohmann::json& value) {
  // Compact output, in which bytes that are not valid UTF-8 become the replacement character; by
  // default dump() would throw on them.
  body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return header("Content-Type", "application/json");
}

Request& Request::form(std::span<const std::pair<std::string, std::string>> fields) {
  body = form_urlencode(fields);
  return header("Content-Type", "application/x-www-form-urlencoded");
}

// Gives the first of several headers with the same name. The view points into this response and
// must not outlive it.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const Header& h : headers)
    if (equal_ignoring_ascii_case(h.name, name))
      return h.value;
  return std::nullopt;
}

Result<Client> Client::create(ClientOptions options) {
  // Process-wide set-up of libcurl and its TLS library, once; never torn down.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK)
    return fail(fmt::format("failed to set up the HTTP client: {}", curl_easy_strerror(global)));
  // Read before the options are moved away.
  bool extra_cas = !options.extra_ca_file.empty();
  auto impl = std::make_shared<Impl>(std::move(options));
  if (extra_cas) {
    if (auto loaded = impl->load_extra_cas(); !loaded)
      return fail(std::move(loaded.error()));
  }
  return Client(std::move(impl));
}

Result<Response> Client::send(const Request& request) const {
  return impl_->send(request);
}

Result<Response> error_for_status(Response response) {
  // A 304 or a redirect that was not followed passes as no error. A 404 gives "HTTP status client
  // error (404 Not Found) for url (...)".
  if (response.status < 400)
    return response;
  std::string_view kind = response.status < 500 ? "client" : "server";
  return fail(fmt::format("HTTP status {} error ({}) for url ({})", kind,
                          status_text(response.status), display_url(response.url)));
}

// Goes by the text alone: it holds for failures that end() or cancelled() built after the headers
// were complete.
bool failed_reading_body(std::string_view failure) {
  return failure.starts_with(fmt::format("error {} for url (", kReadingBody));
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

std::string status_text(long status) {
  std::string_view reason = reason_phrase(status);
  return fmt::format("{} {}", status, reason.empty() ? "<unknown status code>" : reason);
}

std::string body_decode_error(std::string_view reader_text) {
  return fmt::format("error decoding response body: {}", reader_text);
}

}  // namespace qz::http

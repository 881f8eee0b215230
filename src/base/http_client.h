// The launcher's one HTTP client, on libcurl. Every subsystem that talks to a server over HTTP
// (patch downloads, sign-in, the online services, the self-update) sends its requests here.
//
// What every request gets:
// - HTTP/1.1 or HTTP/2, chosen by the server over TLS; TLS certificates and host names are always
//   verified against the system's trust store (plus, in tests only, one extra CA file).
// - Proxies from the environment: "http_proxy"/"HTTP_PROXY" for http addresses,
//   "https_proxy"/"HTTPS_PROXY" for https ones, then "all_proxy"/"ALL_PROXY"; "no_proxy"/"NO_PROXY"
//   lists the hosts reached directly. The lower-case form wins when both are set.
// - A 30 s connect time-out (TCP, proxy and TLS handshake together) and a low-speed abort: a
//   transfer that moves less than one byte a second for 30 s ends with an error. No overall
//   time-out unless the request sets one.
// - The header Accept "*/*" unless the request sets its own; no user agent.
// - At most 10 redirects (301, 302, 303, 307, 308), unless the request turns redirects off, as
//   every request that carries a token must. A 303, and a 301 or 302 answering a POST, continue as
//   GET without a body. A redirect to another origin drops the Authorization, Proxy-Authorization
//   and Cookie headers.
// - Only http and https addresses.
//
// Failure texts (Result's error side), one shape per stage; {url} is the address of the hop that
// failed, without any user name or password in it:
//   "error sending request for url ({url}): {cause}"   no answer arrived: bad address, DNS,
//       connect, proxy, TLS, time-out or low-speed abort before the answer's headers, cancellation
//   "error following redirect for url ({url}): {cause}"   too many redirects, a bad Location
//   "error reading response body for url ({url}): {cause}"   the answer broke off after its headers
//   the sink's own error text, unchanged, when the sink refused a chunk (see ChunkSink)
// {cause} is libcurl's own description ("Failed to connect to 127.0.0.1 port 9 after 0 ms:
// Couldn't connect to server", "SSL certificate problem: unable to get local issuer certificate",
// "Operation too slow. Less than 1 bytes/sec transferred the last 30 seconds"), or "cancelled".
// An answer with any status is a success of send(); error_for_status() turns 4xx and 5xx into
//   "HTTP status client error (404 Not Found) for url ({url})"
//   "HTTP status server error (503 Service Unavailable) for url ({url})".
// A status is always written as status_text() writes it: its three digits, a blank and its
// standard reason phrase, or "<unknown status code>" for a code without one ("599 <unknown
// status code>"). A 2xx body that does not read as the JSON a caller expects is described as
// "error decoding response body: " and the JSON reader's text (json_body()).
//
// Threads: a Client may be used from any number of threads at once. Copies share one pool of
// connections; a request reuses an idle connection to the same server when one is left open.
// A Batch (below) runs many requests side by side on one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_typed.h"
#include "base/result.h"

namespace qz::http {

struct Header {
  std::string name{};
  std::string value{};
};

enum class Method { kGet, kHead, kPost, kPut, kPatch, kDelete };

struct Response;

// Receives a successful (2xx) answer's body piece by piece as it arrives, with the length the
// answer announced in its Content-Length, if it announced a valid one. Returning an error ends
// the transfer at once, and send() gives back that error unchanged: this is how a caller stops a
// download (a full disk, a size limit, a cancel flag). Runs on the thread that called send().
using ChunkSink = std::function<Result<void>(std::span<const uint8_t> chunk,
                                             std::optional<uint64_t> announced_length)>;

struct Request {
  Method method = Method::kGet;
  std::string url{};
  // Sent as given, in this order, after the client's own; a header given here replaces the
  // client's default of the same name (Accept).
  std::vector<Header> headers{};
  // The request body, sent with POST, PUT, PATCH and DELETE. Set Content-Type with it (json()
  // and form() do both).
  std::string body{};
  bool follow_redirects = true;
  // Refuse any address that is not https, the first one and every redirect target alike.
  bool https_only = false;
  // Ends the whole request, redirects and body included, after this long.
  std::optional<std::chrono::milliseconds> timeout{};
  // When set, a 2xx answer's body goes here instead of into Response::body.
  ChunkSink on_chunk{};
  // Asked now and then while the request runs, also while no byte moves; true ends it with the
  // cause "cancelled".
  std::function<bool()> cancelled{};
  // Called once the final answer's status and headers have arrived (after any redirects), before
  // the first piece of its body, with a Response that has no body yet. Returning an error ends
  // the transfer at once, and send() gives back that error unchanged (as a sink's). Runs on the
  // thread that sends.
  std::function<Result<void>(const Response& head)> on_headers{};

  static Request get(std::string url) { return Request{.url = std::move(url)}; }
  static Request post(std::string url) {
    return Request{.method = Method::kPost, .url = std::move(url)};
  }

  Request& header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
  }
  // Sets a JSON body and Content-Type "application/json".
  Request& json(const nlohmann::json& value);
  // Sets an "application/x-www-form-urlencoded" body from the fields, in order (base/url.h).
  Request& form(std::span<const std::pair<std::string, std::string>> fields);
  Request& no_redirects() {
    follow_redirects = false;
    return *this;
  }
};

struct Response {
  long status = 0;
  // The address that answered, after any redirects.
  std::string url;
  // The final answer's headers in the order received (names as the server wrote them).
  std::vector<Header> headers;
  // The whole body; with a ChunkSink, only the body of an answer that was not 2xx, up to its
  // first 64 KiB (enough for an error text), since that one never reaches the sink.
  std::string body;
  // The length the final answer announced in its Content-Length, if valid.
  std::optional<uint64_t> content_length;

  bool ok() const { return status >= 200 && status < 300; }
  // The first header of this name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{30'000};
  // A transfer slower than one byte a second for this long is aborted.
  std::chrono::seconds low_speed_time{30};
  // Tests only: a PEM file of CA certificates trusted beside the system's store.
  std::filesystem::path extra_ca_file{};
};

class Client {
 public:
  // Fails only when the extra CA file cannot be read:
  // "failed to load CA file {path}: {cause}".
  static Result<Client> create(ClientOptions options = {});

  // Sends the request and waits for the whole answer (or, with a sink, streams it there).
  Result<Response> send(const Request& request) const;

  class Impl;

 private:
  friend class Batch;
  explicit Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Many requests at once on the calling thread, through one libcurl multi handle: at most
// `max_in_flight` transfers run side by side, over at most that many connections, which are kept
// open from one transfer to the next (over HTTP/2, transfers to one server share a connection).
// Each request gets everything send() gives it (the client's options, proxies, redirects, sink,
// header hook, cancel callback) and its outcome is what send() would have answered.
//
//   http::Batch batch(client, 16);
//   for (Item& item : items)
//     batch.add(item.request(), [&](Result<Response> r) { item.finish(std::move(r)); });
//   batch.run([&] { return cancel_flag.load(); });
//
// Threads: a Batch belongs to one thread, which adds, runs, and on which every callback of its
// requests runs (sinks, header hooks and the `done` callbacks). A `done` callback may add.
class Batch {
 public:
  using Done = std::function<void(Result<Response>)>;
  using TimePoint = std::chrono::steady_clock::time_point;

  Batch(const Client& client, size_t max_in_flight);
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  // Whatever is still queued or running is dropped without a call of its `done`.
  ~Batch();

  // Queues `request`, to start once a place is free and not before `not_before`; `done` gets its
  // outcome. Requests start in the order they become due.
  void add(Request request, Done done, TimePoint not_before = {});

  // Runs until every request has ended, those added meanwhile included. `stop` is asked at least
  // every 50 ms; once it answers true, every request still running or queued ends at once with
  // the cause "cancelled" (in the order added, the running ones first) and run() returns.
  void run(const std::function<bool()>& stop = {});

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The answer when its status is below 400; else the status failure text given above.
Result<Response> error_for_status(Response response);
// The same for what send() gave; a failure of send() passes through.
inline Result<Response> error_for_status(Result<Response> sent) {
  if (!sent)
    return sent;
  return error_for_status(std::move(*sent));
}

// Whether `failure`, a failure text of send(), is of the stage "error reading response body": the
// answer's headers had arrived when the transfer broke off (a time-out, a cut connection).
bool failed_reading_body(std::string_view failure);

// The standard reason phrase of a registered status code ("Not Found"), or "" for another code.
std::string_view reason_phrase(long status);
// "404 Not Found"; "599 <unknown status code>" for a code without a reason phrase.
std::string status_text(long status);

// "error decoding response body: " + the reader's text.
std::string body_decode_error(std::string_view reader_text);

// The answer's body read as one JSON value of type T (json_typed.h, json_record.h: a record
// refuses a field given twice), or body_decode_error() of the reader's text.
template <class T>
Result<T> json_body(const Response& response) {
  auto value = json::parse_as<T>(response.body);
  if (!value)
    return fail(body_decode_error(value.error()));
  return value;
}

}  // namespace qz::http

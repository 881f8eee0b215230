/*
 * Opens a WebSocket connection over plain TCP or TLS, sends text messages and reads them one at a
 * time. Opening goes through address parsing, name lookup, TCP connect, TLS for wss and the
 * WebSocket upgrade, in that order, and the network steps share one deadline; the first failure
 * ends it with an error that names the step. The public handle owns a stream object behind an
 * abstract class, and a read in progress shares that ownership. Destroying the handle closes the
 * socket, which ends such a read.
 */
#include "base/websocket_client.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <utility>
#include <variant>

#include "base/url.h"
#include "base/utf8.h"

namespace qz::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Hides the stream's type, so that WebSocket handles plain and TLS connections through one
// pointer.
class WebSocket::Impl {
 public:
  virtual ~Impl() = default;
  virtual asio::awaitable<Result<void>> send_text(std::string text) = 0;
  virtual void read_next(std::function<void(ReadResult)> done) = 0;
  // Closes the socket under the connection, without a close frame.
  virtual void drop() = 0;
};

namespace {

std::string failure(std::string_view step, const beast::error_code& ec) {
  return fmt::format("{}: {}", step, ec.message());
}

// Time left until `deadline`; zero once it has passed.
Clock::duration left(Clock::time_point deadline) {
  return std::max(Clock::duration::zero(), deadline - Clock::now());
}

// Needs an open socket, as set_option throws on failure. The kernel takes idle time and interval
// in seconds: with 60, 10 and 3 probes, a silent peer is given up after about 60 + 3 * 10 = 90
// seconds.
void keep_alive(tcp::socket& socket, const ClientOptions& options) {
  socket.set_option(asio::socket_base::keep_alive(true));
  const int fd = socket.native_handle();
  const int idle = static_cast<int>(options.keepalive_idle.count());
  const int interval = static_cast<int>(options.keepalive_interval.count());
  const int probes = options.keepalive_probes;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// The TLS settings a connection's stream refers to, kept alive as long as it.
struct TlsContext {
  std::shared_ptr<asio::ssl::context> tls_context;
};

// Must be owned by a shared_ptr, since the read handlers call shared_from_this. There is one read
// buffer, so only one read may be under way at a time.
template <class Next>
class StreamImpl : public WebSocket::Impl,
                   private TlsContext,
                   public std::enable_shared_from_this<StreamImpl<Next>> {
 public:
  explicit StreamImpl(asio::any_io_executor executor) : ws(std::move(executor)) {}
  // The context sits in a base class, so it is built before `ws` and destroyed after it. The
  // parameter has been moved from by the time `ws` is built, hence the member is read.
  StreamImpl(asio::any_io_executor executor, std::shared_ptr<asio::ssl::context> context)
      : TlsContext{std::move(context)}, ws(std::move(executor), *tls_context) {}

  // `text` is taken by value so that it lives in the coroutine's frame until the write ends. Beast
  // allows one write at a time, so a send must finish before the next one starts.
  asio::awaitable<Result<void>> send_text(std::string text) override {
    ws.text(true);
    auto [ec, sent] =
        co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    if (ec)
      co_return fail(failure("write", ec));
    co_return Result<void>{};
  }

  void read_next(std::function<void(ReadResult)> done) override {
    // The handler's shared_ptr keeps the stream and the buffer alive until the read completes,
    // even if the WebSocket is destroyed meanwhile.
    ws.async_read(
        buffer, [self = this->shared_from_this(), done = std::move(done)](
                    beast::error_code ec, size_t) mutable { self->on_read(ec, std::move(done)); });
  }

  void drop() override {
    // Errors do not matter here: the socket may never have been connected, or be closed already.
    // Closing cancels a pending read, whose handler then reports an error and releases its share.
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).socket().close(ignored);
  }

  websocket::stream<Next> ws;
  beast::flat_buffer buffer;

 private:
  void on_read(beast::error_code ec, std::function<void(ReadResult)> done) {
    if (ec == websocket::error::closed) {
      // An empty optional marks the orderly end by a closing handshake; a connection that breaks
      // off is reported as an error below.
      done(std::optional<std::string>());
      return;
    }
    if (ec) {
      done(fail(failure("read", ec)));
      return;
    }
    // Binary messages are skipped: `done` moves on to a fresh read and is not called for them.
    if (!ws.got_text()) {
      // async_read appends to the buffer, so bytes left here would lead the next message.
      buffer.clear();
      read_next(std::move(done));
      return;
    }
    std::string text = beast::buffers_to_string(buffer.data());
    buffer.clear();
    // Beast checks that a text message ends on a whole UTF-8 sequence only in a frame that carries
    // payload, so a message whose last fragment is empty can end inside one: fail it here as Beast
    // fails any other bad text, with the close frame the protocol asks for.
    if (!utf8::validate(text)) {
      // `done` is called once the close has finished, and reports the bad text whatever the close
      // itself returned.
      ws.async_close(websocket::close_code::bad_payload,
                     [self = this->shared_from_this(), done = std::move(done)](beast::error_code) {
                       done(fail(failure("read", websocket::error::bad_frame_payload)));
                     });
      return;
    }
    done(std::optional<std::string>(std::move(text)));
  }
};

using PlainImpl = StreamImpl<beast::tcp_stream>;
// Asio's TLS stream: Beast's own wrapper declares its teardown twice in a way clang refuses.
using TlsImpl = StreamImpl<asio::ssl::stream<beast::tcp_stream>>;

struct Target {
  bool secure = false;
  std::string host;       // for the lookup and the certificate: without IPv6 brackets
  std::string port;       // the address's, else the scheme's
  std::string authority;  // the Host header
  std::string path;       // path and query
};

Result<Target> read_address(std::string_view text) {
  auto url = Url::parse(text);
  if (!url)
    return fail(fmt::format("invalid address: {}", url.error()));
  Target target;
  const std::string scheme = url->scheme();
  if (scheme != "ws" && scheme != "wss")
    return fail(fmt::format("invalid address: the scheme {} is neither ws nor wss", scheme));
  target.secure = scheme == "wss";
  const std::string host = url->host();
  const std::optional<std::string> port = url->port();
  // The host `[::1]` becomes `::1` here, while the authority keeps the brackets: with port 8443 it
  // is `[::1]:8443`.
  target.host = host.size() >= 2 && host.front() == '[' && host.back() == ']'
                    ? host.substr(1, host.size() - 2)
                    : host;
  target.port = port.value_or(target.secure ? "443" : "80");
  target.authority = port ? host + ":" + *port : host;
  target.path = url->path_and_query();
  return target;
}

// Name lookup, bounded by `deadline`.
asio::awaitable<Result<tcp::resolver::results_type>> look_up(const Target& target,
                                                             Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  asio::steady_timer timer(executor);
  timer.expires_at(deadline);
  // Whichever ends first cancels the other. as_tuple makes a failed lookup an ordinary result; as
  // an exception it would leave `||` waiting for the timer.
  auto first = co_await (
      resolver.async_resolve(target.host, target.port, asio::as_tuple(asio::use_awaitable)) ||
      timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() == 1)
    co_return fail(failure("name lookup", beast::error::timeout));
  auto [ec, results] = std::get<0>(std::move(first));
  if (ec)
    co_return fail(failure("name lookup", ec));
  co_return std::move(results);
}

template <class Impl>
asio::awaitable<Result<void>> connect(Impl& impl,
                                      const Target& target,
                                      const ClientOptions& options,
                                      Clock::time_point deadline) {
  auto addresses = co_await look_up(target, deadline);
  if (!addresses)
    co_return fail(std::move(addresses.error()));
  auto& tcp_layer = beast::get_lowest_layer(impl.ws);
  // One limit for the whole attempt, however many of the addresses are tried.
  tcp_layer.expires_after(left(deadline));
  auto [ec, endpoint] =
      co_await tcp_layer.async_connect(*addresses, asio::as_tuple(asio::use_awaitable));
  if (ec)
    co_return fail(failure("connect", ec));
  keep_alive(tcp_layer.socket(), options);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> secure(TlsImpl& impl,
                                     const Target& target,
                                     Clock::time_point deadline) {
  auto& tls = impl.ws.next_layer();
  beast::error_code ec;
  // Parsing serves as a test: an error means the host is a name and not an IP address. Server name
  // indication carries only names, so it is left out for an address.
  asio::ip::make_address(target.host, ec);
  const bool host_name = static_cast<bool>(ec);
  if (host_name && !SSL_set_tlsext_host_name(tls.native_handle(), target.host.c_str()))
    co_return fail(failure("TLS handshake", beast::error_code(static_cast<int>(::ERR_get_error()),
                                                              asio::error::get_ssl_category())));
  // verify_peer checks the certificate chain, and the callback that the certificate is for this
  // host; without it, one issued for another host would pass. Both must be set before the
  // handshake, which uses them.
  tls.set_verify_mode(asio::ssl::verify_peer);
  tls.set_verify_callback(asio::ssl::host_name_verification(target.host));
  beast::get_lowest_layer(impl.ws).expires_after(left(deadline));
  auto [handshake] = co_await tls.async_handshake(asio::ssl::stream_base::client,
                                                  asio::as_tuple(asio::use_awaitable));
  if (handshake)
    co_return fail(failure("TLS handshake", handshake));
  co_return Result<void>{};
}

template <class Impl>
asio::awaitable<Result<void>> upgrade(Impl& impl,
                                      const Target& target,
                                      const ClientOptions& options,
                                      Clock::time_point deadline) {
  // From here on the WebSocket's own time-outs apply; the TCP layer's would end any later read.
  beast::get_lowest_layer(impl.ws).expires_never();
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(left(deadline));
  // A quiet connection may stay open without limit; noticing a dead peer is left to the TCP probes
  // set up in keep_alive.
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  impl.ws.set_option(limits);
  impl.ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
  // A longer message fails the read, and on_read passes the error on.
  impl.ws.read_message_max(options.read_message_max);
  auto [ec] = co_await impl.ws.async_handshake(target.authority, target.path,
                                               asio::as_tuple(asio::use_awaitable));
  if (ec)
    co_return fail(failure("WebSocket handshake", ec));
  // The closing handshake gets as long as the opening had.
  limits.handshake_timeout = options.open_timeout;
  // The first value was only what remained until the deadline. The stream holds its own copy of
  // the limits, so the change counts only once set again.
  impl.ws.set_option(limits);
  co_return Result<void>{};
}

}  // namespace

// `options` is held by reference and read between the steps, so it must outlive the whole await.
asio::awaitable<Result<WebSocket>> WebSocket::open(std::string_view url,
                                                   const ClientOptions& options) {
  auto target = read_address(url);
  if (!target)
    co_return fail(std::move(target.error()));
  // Fixed once, so that the steps share the time: with a time-out of 10 seconds, a lookup that
  // takes 3 leaves 7 for all the rest.
  const Clock::time_point deadline = Clock::now() + options.open_timeout;
  auto executor = co_await asio::this_coro::executor;
  if (!target->secure) {
    auto impl = std::make_shared<PlainImpl>(executor);
    // Made before connecting, so that its destructor closes the socket on each early return below.
    WebSocket socket(impl);
    if (auto connected = co_await connect(*impl, *target, options, deadline); !connected)
      co_return fail(std::move(connected.error()));
    if (auto upgraded = co_await upgrade(*impl, *target, options, deadline); !upgraded)
      co_return fail(std::move(upgraded.error()));
    // The move empties the local handle, so its destructor does not drop the connection just
    // opened.
    co_return std::move(socket);
  }
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  beast::error_code ec;
  // The extra CA file adds to the system's default certificates and does not replace them. If
  // either fails to load, no connection is tried.
  context->set_default_verify_paths(ec);
  if (!ec && !options.extra_ca_file.empty())
    context->load_verify_file(options.extra_ca_file.string(), ec);
  if (ec)
    co_return fail(failure("TLS handshake", ec));
  auto impl = std::make_shared<TlsImpl>(executor, std::move(context));
  WebSocket socket(impl);
  if (auto connected = co_await connect(*impl, *target, options, deadline); !connected)
    co_return fail(std::move(connected.error()));
  if (auto secured = co_await secure(*impl, *target, deadline); !secured)
    co_return fail(std::move(secured.error()));
  if (auto upgraded = co_await upgrade(*impl, *target, options, deadline); !upgraded)
    co_return fail(std::move(upgraded.error()));
  co_return std::move(socket);
}

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;

WebSocket& WebSocket::operator=(WebSocket&& other) noexcept {
  // Without this check, assigning a handle to itself would close its own connection.
  if (this != &other) {
    if (impl_)
      impl_->drop();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

// Ends the connection at once, with no close frame sent. A moved-from handle holds nothing and
// closes nothing.
WebSocket::~WebSocket() {
  if (impl_)
    impl_->drop();
}

// The coroutine starts only when awaited and copies `text` then, so the viewed bytes must last
// until that point. Like read_next, it must not be called on a moved-from handle, whose pointer is
// null.
asio::awaitable<Result<void>> WebSocket::send_text(std::string_view text) {
  co_return co_await impl_->send_text(std::string(text));
}

void WebSocket::read_next(std::function<void(ReadResult)> done) {
  impl_->read_next(std::move(done));
}

}  // namespace qz::ws

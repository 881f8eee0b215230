// The launcher's WebSocket client (RFC 6455) on Boost.Beast over Asio and OpenSSL, for coroutine
// tasks of the runtime (base/runtime.h). Beast does the protocol's work: the accept check, masking,
// control frames, the UTF-8 check of text messages.
//
// Opening (`WebSocket::open`):
// - Only "ws" and "wss" addresses; the port the address names, else 80 or 443. The host's
//   addresses are tried in order; no proxy.
// - The upgrade request sends exactly Host (the address's host, with ":port" when the address
//   writes a port), Connection, Upgrade, Sec-WebSocket-Version 13 and Sec-WebSocket-Key: no user
//   agent, extension, origin, cookie or authorization.
// - "wss": TLS with the system's trust store (plus, in tests only, one extra CA file), the peer's
//   certificate and host name verified, SNI sent for a host name.
// - Name lookup, TCP, TLS and the upgrade together within `open_timeout`. After that no time
//   limit on waiting; TCP keep-alive probes end a connection whose peer has silently gone.
//
// Reading (`read_next`): each read gives the next text message, the clean end (the peer closed
// with the close handshake), or a failure: I/O, TLS, a protocol violation, a text that is not
// UTF-8, a message over `read_message_max`, a reset without the close handshake. Binary
// messages are skipped; pings are answered with pongs, and a close with a close, on their own.
//
// Failure texts: "{step}: {cause}", the step one of "invalid address", "name lookup", "connect",
// "TLS handshake", "WebSocket handshake", "read", "write", the cause Beast's, Asio's or OpenSSL's
// own description ("The WebSocket handshake was declined by the remote peer", "certificate verify
// failed (SSL routines)", "The socket was timed out"). The address, whose query may hold a secret,
// is never in a text.
//
// Dropping a WebSocket closes its connection at once, without a close frame; a read still pending
// then ends with a failure (its callback is still called). A Beast read that is cancelled leaves
// the stream unusable, so a read is never cancelled while the WebSocket lives: wait for other
// things beside it instead.
//
// Threads: a WebSocket belongs to the coroutine task that opened it; its operations and callbacks
// run on that task's strand.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qz::ws {

struct ClientOptions {
  std::chrono::milliseconds open_timeout{30'000};
  size_t read_message_max = size_t{64} << 20;
  // TCP keep-alive: the first probe after this long without traffic, then one every interval;
  // this many unanswered probes end the connection.
  std::chrono::seconds keepalive_idle{60};
  std::chrono::seconds keepalive_interval{10};
  int keepalive_probes = 3;
  // Tests only: a PEM file of CA certificates trusted beside the system's store.
  std::filesystem::path extra_ca_file{};
};

// What one read gave: a text message, or nullopt for the clean end.
using ReadResult = Result<std::optional<std::string>>;

class WebSocket {
 public:
  // Opens a connection to `url`; a failure text as above.
  static boost::asio::awaitable<Result<WebSocket>> open(std::string_view url,
                                                        const ClientOptions& options);

  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();

  // Sends one text message.
  boost::asio::awaitable<Result<void>> send_text(std::string_view text);

  // Starts reading the next message; `done` gets it, on the task's strand. One read at a time.
  void read_next(std::function<void(ReadResult)> done);

  class Impl;

 private:
  explicit WebSocket(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace qz::ws

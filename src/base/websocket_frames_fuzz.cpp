// Feeds arbitrary bytes to the WebSocket client as a server's frames: a local server on 127.0.0.1
// accepts the upgrade as RFC 6455 asks, then writes the input and closes. The client reads until
// the clean end or a failure; any text it gives must be UTF-8, and a failure must keep to the
// client's text shapes. The message cap is lowered so that memory stays small.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/base64.h"
#include "base/hash.h"
#include "base/parked_wait.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "base/websocket_client.h"

namespace {

constexpr size_t kMessageCap = 64 * 1024;

qz::UniqueFd& listener() {
  static qz::UniqueFd fd = [] {
    qz::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.get(), 8) != 0)
      std::abort();
    return s;
  }();
  return fd;
}

uint16_t port() {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(listener().get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Accepts one connection, answers its upgrade, writes `frames` and closes.
void serve_once(std::string frames) {
  qz::UniqueFd peer(::accept4(listener().get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer.valid())
    return;
  std::string request;
  char buffer[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(peer.get(), buffer, sizeof buffer, 0);
    if (n <= 0)
      return;
    request.append(buffer, static_cast<size_t>(n));
  }
  const std::string_view name = "Sec-WebSocket-Key: ";
  const size_t at = request.find(name);
  if (at == std::string::npos)
    std::abort();
  const size_t end = request.find("\r\n", at);
  const std::string key = request.substr(at + name.size(), end - at - name.size()) +
                          "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  const qz::Sha1Digest digest =
      qz::sha1(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
  write_all(peer.get(),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
                qz::base64_encode(digest) + "\r\n\r\n");
  write_all(peer.get(), frames);
  ::shutdown(peer.get(), SHUT_WR);
  // Drain the client's replies (pongs, the close) until it has gone.
  while (::recv(peer.get(), buffer, sizeof buffer, 0) > 0) {
  }
}

void check_failure(const std::string& text) {
  if (!text.starts_with("read: ") && !text.starts_with("connect: ") &&
      !text.starts_with("WebSocket handshake: "))
    std::abort();
}

boost::asio::awaitable<void> read_all(std::string url) {
  qz::ws::ClientOptions options;
  options.read_message_max = kMessageCap;
  auto socket = co_await qz::ws::WebSocket::open(url, options);
  if (!socket) {
    check_failure(socket.error());
    co_return;
  }
  for (;;) {
    auto parked = std::make_shared<qz::ParkedWait>(co_await boost::asio::this_coro::executor);
    auto got = std::make_shared<qz::ws::ReadResult>();
    socket->read_next([parked, got](qz::ws::ReadResult result) {
      *got = std::move(result);
      parked->wake();
    });
    co_await parked->wait();
    if (!*got) {
      check_failure(got->error());
      co_return;
    }
    if (!**got)
      co_return;
    const std::string& text = ***got;
    if (text.size() > kMessageCap || !qz::utf8::validate(text))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::thread server(serve_once, std::string(reinterpret_cast<const char*>(data), size));
  boost::asio::io_context context;
  boost::asio::co_spawn(context, read_all("ws://127.0.0.1:" + std::to_string(port()) + "/f"),
                        boost::asio::detached);
  context.run();
  server.join();
  return 0;
}

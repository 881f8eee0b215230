/*
 * Talks to the Discord client over its local socket: it finds a listener, shakes hands, sends
 * activity updates and says goodbye. The handshake and drop_replies feed the same frame reader, so
 * a frame begun in one read can end in a later one. A timeout or connection error closes the
 * socket, and an open socket is the mark of a usable connection that the other methods test.
 * Callers connect first, then await the handshake before setting an activity.
 */
#include "platform/discord_ipc.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "base/random.h"
#include "base/unique_fd.h"
#include "platform/link_listener.h"

namespace qz::platform {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using Socket = asio::local::stream_protocol::socket;

namespace {

constexpr int kIndices = 10;
constexpr std::string_view kLate = "Discord did not answer in time";

// A wait that ended because the task was cancelled goes on as the task's cancellation.
void rethrow_if_cancelled(const boost::system::error_code& ec) {
  // redirect_error stores a cancellation in the code instead of throwing it, so without this step
  // a cancelled task would carry on and report an ordinary failure.
  if (ec == asio::error::operation_aborted)
    throw boost::system::system_error(ec);
}

// A connected, non-blocking socket to `path` whose listener runs as this user.
UniqueFd connect_own(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // Leaves room for the closing zero byte. On Linux sun_path has 108 bytes, so the longest path
  // taken has 107.
  if (text.size() >= sizeof(address.sun_path))
    return UniqueFd();
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid())
    return UniqueFd();
  // A local connect either completes at once or fails (EAGAIN: its backlog is full).
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return UniqueFd();
  const std::optional<PeerCredentials> peer = peer_credentials(fd.get());
  // Missing credentials count as a mismatch, and the caller moves on to the next index.
  if (!peer || peer->uid != ::geteuid())
    return UniqueFd();
  return fd;
}

}  // namespace

std::filesystem::path discord_ipc_dir() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    const char* value = std::getenv(name);
    // A variable set to an empty text counts as unset, so the search goes on to the next name.
    if (value != nullptr && *value != '\0')
      return value;
  }
  return "/tmp";
}

std::optional<DiscordIpc> DiscordIpc::connect(const asio::any_io_executor& executor,
                                              const std::filesystem::path& dir,
                                              DiscordTimings timings) {
  // Tries discord-ipc-0 to discord-ipc-9 and keeps the first socket that connects and belongs to
  // this user.
  for (int index = 0; index < kIndices; ++index) {
    UniqueFd fd = connect_own(dir / ("discord-ipc-" + std::to_string(index)));
    if (!fd.valid())
      continue;
    Socket socket(executor);
    boost::system::error_code ec;
    socket.assign(asio::local::stream_protocol(), fd.get(), ec);
    if (ec)
      return std::nullopt;
    // Ownership is given up only after assign has succeeded, so the descriptor has one owner at
    // any time and is not closed twice.
    fd.release();
    // drop_replies depends on this: its reads must report would_block when nothing is waiting, not
    // block the thread.
    socket.non_blocking(true, ec);
    return DiscordIpc(std::move(socket), index, timings);
  }
  return std::nullopt;
}

asio::awaitable<Result<void>> DiscordIpc::write_frame(uint32_t opcode, std::string_view payload) {
  if (!socket_.is_open())
    co_return fail(std::string("Discord connection closed"));
  const std::vector<uint8_t> frame = encode_discord_frame(opcode, payload);
  asio::steady_timer limit(co_await asio::this_coro::executor, timings_.write);
  boost::system::error_code written, late;
  // The first wait to finish cancels the other, and the index tells which it was: 0 for the write,
  // 1 for the timer. Both errors are redirected, so a failed write also counts as finished and is
  // examined below.
  auto which = co_await (asio::async_write(socket_, asio::buffer(frame),
                                           asio::redirect_error(asio::use_awaitable, written)) ||
                         limit.async_wait(asio::redirect_error(asio::use_awaitable, late)));
  if (which.index() == 1) {
    rethrow_if_cancelled(late);
    // The frame may be partly sent. The client would take the start of a next frame as the rest of
    // this one, so the connection cannot be used further.
    shut();
    co_return fail(std::string(kLate));
  }
  rethrow_if_cancelled(written);
  if (written) {
    shut();
    co_return fail("Discord connection: " + written.message());
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> DiscordIpc::handshake(std::string_view client_id) {
  const nlohmann::ordered_json hello = {{"v", 1}, {"client_id", client_id}};
  if (Result<void> sent = co_await write_frame(kDiscordHandshake, hello.dump()); !sent)
    co_return sent;
  // Set once, outside the loop, so the limit covers the whole reply. A reply that arrives in small
  // pieces does not extend it.
  asio::steady_timer limit(co_await asio::this_coro::executor, timings_.reply);
  std::array<uint8_t, 4096> buffer{};
  for (;;) {
    boost::system::error_code read, late;
    auto which =
        co_await (socket_.async_read_some(asio::buffer(buffer),
                                          asio::redirect_error(asio::use_awaitable, read)) ||
                  limit.async_wait(asio::redirect_error(asio::use_awaitable, late)));
    if (which.index() == 1) {
      rethrow_if_cancelled(late);
      shut();
      co_return fail(std::string(kLate));
    }
    rethrow_if_cancelled(read);
    if (read) {
      shut();
      co_return fail(read == asio::error::eof ? std::string("Discord closed the connection")
                                              : "Discord connection: " + read.message());
    }
    std::optional<DiscordFrame> reply;
    Result<void> fed = reader_.feed(std::span<const uint8_t>(buffer.data(), std::get<0>(which)),
                                    [&reply](DiscordFrame frame) {
                                      // Keeps the first frame and drops others that came in the
                                      // same read.
                                      if (!reply)
                                        reply = std::move(frame);
                                    });
    // Checked before the reply is used, so a good first frame followed by an oversized one in the
    // same read still fails.
    if (!fed) {
      shut();
      co_return fed;
    }
    if (reply) {
      Result<void> ready = check_ready_reply(*reply);
      if (!ready)
        shut();
      co_return ready;
    }
  }
}

// Success means the command was written. The client's answer is not awaited here, and drop_replies
// discards what comes back.
asio::awaitable<Result<void>> DiscordIpc::set_activity(uint32_t pid,
                                                       const nlohmann::ordered_json& activity) {
  const nlohmann::ordered_json command = {
      {"cmd", "SET_ACTIVITY"},
      {"args", {{"pid", pid}, {"activity", activity}}},
      {"nonce", random_uuid_v4()},
  };
  co_return co_await write_frame(kDiscordFrame, command.dump());
}

asio::awaitable<void> DiscordIpc::wait_readable() {
  if (socket_.is_open()) {
    co_await socket_.async_wait(Socket::wait_read, asio::use_awaitable);
    co_return;
  }
  // A closed socket never becomes readable, so this waits until the task is cancelled. Returning
  // at once would make a caller that loops on it spin.
  asio::steady_timer never(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
}

void DiscordIpc::drop_replies() {
  std::array<uint8_t, 4096> buffer{};
  // Reads until nothing is waiting, so the next wait_readable does not wake for old bytes. The end
  // of the stream, a read error or an oversized frame closes the socket.
  while (socket_.is_open()) {
    boost::system::error_code ec;
    const size_t n = socket_.read_some(asio::buffer(buffer), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again)
      return;
    if (ec || !reader_.feed(std::span<const uint8_t>(buffer.data(), n), [](DiscordFrame) {})) {
      shut();
      return;
    }
  }
}

// A goodbye that cannot be written is ignored, as the socket is shut next anyway. The wait is
// bounded by the write limit.
asio::awaitable<void> DiscordIpc::close() {
  (void)co_await write_frame(kDiscordClose, "{}");
  shut();
}

// For callers that cannot await: one send attempt that neither blocks nor raises SIGPIPE when the
// client has gone.
void DiscordIpc::close_now() {
  if (!socket_.is_open())
    return;
  const std::vector<uint8_t> frame = encode_discord_frame(kDiscordClose, "{}");
  (void)::send(socket_.native_handle(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  shut();
}

// Closing a socket that is already closed does nothing, so this may follow a failed write that has
// shut it before.
void DiscordIpc::shut() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

std::string random_uuid_v4() {
  std::array<uint8_t, 16> bytes = random_bytes<16>();
  // Puts the version 4 in the upper half of byte 6 and the bits 10 at the top of byte 8: 0xAB
  // becomes 0x4B in the first, 0xFF becomes 0xBF in the second. The other 122 bits stay random.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36 characters in
    // all.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace qz::platform

// The Discord desktop client's rich-presence socket, in place of its named pipe: a Unix socket
// "discord-ipc-{0..9}" in the first non-empty of $XDG_RUNTIME_DIR, $TMPDIR, $TMP, $TEMP, else
// /tmp. Such a folder may be shared (/tmp), so a socket is used only when the program listening
// on it runs as this user (SO_PEERCRED): another user's socket would read the player's presence.
//
// The protocol (frames of discord_frames.h): a handshake (op 0 {"v":1,"client_id":"…"}) whose
// reply must come within DiscordTimings::reply as an op 1 READY event; SET_ACTIVITY frames
// (op 1) whose replies are read and dropped as they come, never awaited; a close frame (op 2
// {}). A write that does not finish within DiscordTimings::write gives up and ends the
// connection (a frame half written leaves nothing sound to send after it); so does a reply longer
// than kDiscordMaxReply, the end of the stream or a read error. Nothing is logged.
//
// Threads: a DiscordIpc belongs to one coroutine task of the runtime (base/runtime.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/discord_frames.h"

namespace qz::platform {

// The folder searched for the sockets, from the environment.
std::filesystem::path discord_ipc_dir();

struct DiscordTimings {
  std::chrono::milliseconds reply{5000};  // for the handshake's reply
  std::chrono::milliseconds write{2000};  // for one frame to be written
};

class DiscordIpc {
 public:
  // Tries `dir`/discord-ipc-0 to -9 in order, each once, and keeps the first that connects at
  // once and whose listener runs as this user; nothing when none does.
  static std::optional<DiscordIpc> connect(const boost::asio::any_io_executor& executor,
                                           const std::filesystem::path& dir,
                                           DiscordTimings timings = {});

  // Which index was taken.
  int index() const { return index_; }
  bool is_open() const { return socket_.is_open(); }

  // Sends the handshake and waits for its reply (check_ready_reply). Any failure closes the
  // connection; the text says why (a write or reply time-out: "Discord did not answer in time").
  boost::asio::awaitable<Result<void>> handshake(std::string_view client_id);

  // Sends {"cmd":"SET_ACTIVITY","args":{"pid":pid,"activity":activity},"nonce":"<uuid v4>"}.
  // Fails when the connection is closed or the write gives up (which closes it).
  boost::asio::awaitable<Result<void>> set_activity(uint32_t pid,
                                                    const nlohmann::ordered_json& activity);

  // Returns once something can be read (a reply, the end of the stream) or the connection is
  // closed here; never when it is closed already.
  boost::asio::awaitable<void> wait_readable();
  // Reads and drops every reply that has arrived; closes the connection at its end, on a read
  // error or on a reply too long.
  void drop_replies();

  // Sends the close frame, waiting at most DiscordTimings::write, and closes the connection.
  boost::asio::awaitable<void> close();
  // Sends the close frame only when the socket takes it whole at once, and closes the
  // connection: for a wind-down that may not wait.
  void close_now();

 private:
  DiscordIpc(boost::asio::local::stream_protocol::socket socket, int index, DiscordTimings timings)
      : socket_(std::move(socket)), index_(index), timings_(timings) {}
  boost::asio::awaitable<Result<void>> write_frame(uint32_t opcode, std::string_view payload);
  void shut();

  boost::asio::local::stream_protocol::socket socket_;
  int index_ = -1;
  DiscordTimings timings_;
  DiscordFrameReader reader_;
};

// A random UUID (version 4) in its 36-character text form.
std::string random_uuid_v4();

}  // namespace qz::platform

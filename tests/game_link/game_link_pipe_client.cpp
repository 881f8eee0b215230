// A Windows game's end of the game link over the named pipe, as the game's shim speaks it: the pipe
// "\\.\pipe\" + prefix + its own Windows process id, opened for overlapped I/O. Built with mingw
// and run under Wine by the relay's tests and benchmark; driven line by line, bytes as hex, one
// answer line a command:
//   mask <64 hex> | key <64 hex>   as game_link_end_main.cpp                      -> ok
//   pid                            its Windows process id                          -> pid <n>
//   connect [<pid>]                open the pipe of its own id (or of <pid>), trying again every
//                                  20 ms while it is not there                     -> ok | error
//                                  <n>
//   recv                           the next frame from the launcher: a line as game_link_end_main
//                                  prints it, or eof
//   send <hex>                     seal this plaintext and write the frame         -> sent
//   send_raw <hex>                 write these bytes as they are                   -> sent | eof
//   socket <path>                  instead of the pipe, connect to the launcher's Unix socket
//                                  with Linux's own system calls (for the benchmark) -> ok | error
//   close                          close the pipe or socket                        -> ok
//   bench <n>                      answer each of the next n messages from the launcher with a
//                                  PlayerState                                     -> done | eof
#include <windows.h>

#include <string>
#include <vector>

#include "game_link_end.h"
#include "line_driver.h"
#include "linux_calls.h"
#include "pipe_link.h"

namespace {

using namespace qz_game;

class PipeClient {
 public:
  std::string run(const std::vector<std::string>& words) {
    const std::string& command = words[0];
    if ((command == "mask" || command == "key") && words.size() == 2) {
      const std::optional<Key> key = key_from_hex(words[1]);
      if (!key)
        return "error not 64 hex digits";
      if (command == "mask")
        mask_ = *key;
      else
        link_.emplace(derive_link_key(*key, mask_));
      return "ok";
    }
    if (command == "pid")
      return "pid " + std::to_string(GetCurrentProcessId());
    if (command == "connect" && words.size() <= 2) {
      const DWORD pid =
          words.size() == 2 ? std::stoul(words[1]) : static_cast<DWORD>(GetCurrentProcessId());
      close();
      return pipe_.open(pid);
    }
    if (command == "socket" && words.size() == 2)
      return connect_socket(words[1]);
    if (command == "close") {
      close();
      return "ok";
    }
    if (!link_ || (!pipe_.is_open() && socket_ < 0))
      return "error no key or no pipe";
    if (command == "recv") {
      std::optional<std::string> line = next_message();
      return line ? *line : "eof";
    }
    if ((command == "send" || command == "send_raw") && words.size() == 2) {
      const std::optional<Bytes> bytes = bytes_from_hex(words[1]);
      if (!bytes)
        return "error not hex";
      return write(command == "send" ? link_->seal_frame(*bytes) : *bytes) ? "sent" : "eof";
    }
    if (command == "bench" && words.size() == 2) {
      PlayerState state;
      state.in_room = true;
      const Bytes answer = link_->seal_frame(encode_player_state(state));
      for (long i = std::stol(words[1]); i > 0; --i) {
        if (!next_message() || !write(answer))
          return "eof";
      }
      return "done";
    }
    return "error unknown command " + command;
  }

 private:
  std::string connect_socket(const std::string& path) {
    using namespace qz_linux;
    close();
    struct {
      uint16_t family;
      char path[108];
    } address = {1 /* AF_UNIX */, {}};
    if (path.size() >= sizeof address.path)
      return "error path too long";
    memcpy(address.path, path.data(), path.size());
    socket_ = linux_call_retrying(kSysSocket, 1, 1 | 02000000, 0);
    if (socket_ < 0 ||
        linux_call_retrying(kSysConnect, socket_, address_of(&address), sizeof address) != 0) {
      close();
      return "error connect";
    }
    return "ok";
  }

  void close() {
    pipe_.close();
    if (socket_ >= 0)
      qz_linux::linux_call(qz_linux::kSysClose, socket_);
    socket_ = -1;
    if (link_) {
      const Key key = link_->key();
      link_.emplace(key);  // a fresh stream
    }
    lines_.clear();
  }

  bool write(const Bytes& bytes) {
    if (socket_ >= 0) {
      using namespace qz_linux;
      for (size_t at = 0; at < bytes.size();) {
        const long long n = linux_call_retrying(kSysSendto, socket_, address_of(bytes.data() + at),
                                                bytes.size() - at, 0x4000 /* MSG_NOSIGNAL */, 0, 0);
        if (n <= 0)
          return false;
        at += static_cast<size_t>(n);
      }
      return true;
    }
    return pipe_.write(bytes);
  }

  // The line of the next whole message, reading as much as it takes; nothing at the end.
  std::optional<std::string> next_message() {
    return lines_.next(*link_, [this] { return read(); });
  }

  // The next bytes from the socket or the pipe; empty at the end.
  Bytes read() {
    if (socket_ < 0)
      return pipe_.read();
    Bytes buffer(65536);
    const long long got = qz_linux::linux_call_retrying(
        qz_linux::kSysRead, socket_, qz_linux::address_of(buffer.data()), buffer.size());
    buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return buffer;
  }

  PipeLink pipe_;
  long long socket_ = -1;
  Key mask_ = built_in_key_mask();
  std::optional<GameLinkEnd> link_;
  MessageLines lines_;
};

}  // namespace

int main() {
  PipeClient client;
  return qz_game::serve_lines(client);
}

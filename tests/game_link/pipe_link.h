// For the Windows game's-end programs (game_link_pipe_client.cpp and the stand-in's shim): the
// game link's named pipe as the game's shim opens it, "\\.\pipe\" + prefix + a Windows process
// id, for overlapped I/O, through the Windows API only (under Wine the relay carries it).
// Header-only, so each program's mingw build needs nothing more.
//
// Threads: a PipeLink belongs to one thread.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "game_link_end.h"

namespace qz_game {

class PipeLink {
 public:
  PipeLink() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~PipeLink() {
    close();
    CloseHandle(event_);
  }
  PipeLink(const PipeLink&) = delete;
  PipeLink& operator=(const PipeLink&) = delete;

  // Opens the pipe of `pid` (closing one open before), trying again every 20 ms while it is
  // absent or busy, for at most 20 minutes' worth of rounds: the relay may still be starting
  // under a busy Wine. "ok", "error <code>" or "error timeout".
  std::string open(DWORD pid) {
    close();
    const std::string name = built_in_pipe_prefix() + std::to_string(pid);
    const std::wstring wide(name.begin(), name.end());
    for (int round = 0; round < 60000; ++round) {
      pipe_ = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
      if (pipe_ != INVALID_HANDLE_VALUE)
        return "ok";
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY)
        return "error " + std::to_string(error);
      Sleep(20);
    }
    return "error timeout";
  }

  bool is_open() const { return pipe_ != INVALID_HANDLE_VALUE; }

  void close() {
    if (pipe_ != INVALID_HANDLE_VALUE)
      CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }

  // Writes all of `bytes`; false when the pipe fails.
  bool write(const Bytes& bytes) {
    OVERLAPPED overlapped = fresh_overlapped();
    const std::optional<DWORD> done = finish(
        WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped),
        overlapped);
    return done && *done == bytes.size();
  }

  // The next bytes; empty at the end or when the pipe fails.
  Bytes read() {
    Bytes buffer(65536);
    OVERLAPPED overlapped = fresh_overlapped();
    const std::optional<DWORD> n = finish(
        ReadFile(pipe_, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped),
        overlapped);
    buffer.resize(n ? *n : 0);
    return buffer;
  }

 private:
  OVERLAPPED fresh_overlapped() {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event_;
    ResetEvent(event_);
    return overlapped;
  }

  // Waits for the I/O begun on `overlapped` (`begun`: what its call answered); the bytes it
  // moved, or nothing when it failed.
  std::optional<DWORD> finish(BOOL begun, OVERLAPPED& overlapped) {
    if (!begun && GetLastError() != ERROR_IO_PENDING)
      return std::nullopt;
    DWORD n = 0;
    if (!GetOverlappedResult(pipe_, &overlapped, &n, TRUE))
      return std::nullopt;
    return n;
  }

  HANDLE event_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

}  // namespace qz_game

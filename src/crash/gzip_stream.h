// One gzip member (RFC 1952) built in memory from text written piece by piece: deflate at level 6
// (window bits 15, memory level 8) behind the 10-byte header 1F 8B 08 00, a modification time of
// 0, XFL 0 and OS 255, with no name, comment or extra field. Only compressed bytes are kept: what
// is written is staged in a 32 KiB buffer, compressed through a 32 KiB output buffer and appended
// to the result.
//
// The first failure of zlib is kept and every later write is skipped; `finish` reports it.
//
// Threads: one stream belongs to one thread.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qz::crash {

class GzipStream {
 public:
  GzipStream();
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  void write(std::string_view text);
  // Compresses what is staged, appends the trailer and gives every byte of the member; or the
  // first failure's text. The stream is then spent.
  Result<std::vector<uint8_t>> finish();

 private:
  static constexpr size_t kBufferSize = 32 * 1024;

  // Hands the staged text to deflate with `flush`.
  void deflate_staged(int flush);
  void set_error(int code);

  z_stream z_{};
  gz_header header_{};
  bool open_ = false;
  std::string error_;
  std::string staged_;
  std::array<uint8_t, kBufferSize> out_buffer_{};
  std::vector<uint8_t> out_;
};

}  // namespace qz::crash

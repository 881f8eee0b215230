// For tests and fuzz targets: the JSON text of a crash report, its gzip member inflated with
// zlib. Empty when the bytes are not exactly one whole gzip member.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qz::crash::testing {

inline std::optional<std::string> report_text(std::span<const uint8_t> gzip) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK)
    return std::nullopt;
  std::string text;
  char buffer[65536];
  z.next_in = const_cast<Bytef*>(gzip.data());
  z.avail_in = static_cast<uInt>(gzip.size());
  int code = Z_OK;
  while (code == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    code = inflate(&z, Z_NO_FLUSH);
    text.append(buffer, sizeof buffer - z.avail_out);
  }
  const bool whole = code == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole)
    return std::nullopt;
  return text;
}

}  // namespace qz::crash::testing

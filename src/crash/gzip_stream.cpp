#include "crash/gzip_stream.h"

#include <fmt/format.h>

namespace qz::crash {
namespace {

constexpr int kLevel = 6;
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;
constexpr int kUnknownOs = 255;

}  // namespace

GzipStream::GzipStream() {
  staged_.reserve(kBufferSize);
  int code =
      deflateInit2(&z_, kLevel, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
  if (code != Z_OK) {
    set_error(code);
    return;
  }
  open_ = true;
  header_.time = 0;
  header_.os = kUnknownOs;
  if ((code = deflateSetHeader(&z_, &header_)) != Z_OK)
    set_error(code);
}

GzipStream::~GzipStream() {
  if (open_)
    deflateEnd(&z_);
}

void GzipStream::set_error(int code) {
  if (error_.empty())
    error_ = fmt::format("gzip: {}", z_.msg != nullptr ? z_.msg : zError(code));
}

void GzipStream::write(std::string_view text) {
  while (!text.empty() && error_.empty()) {
    const size_t take = std::min(text.size(), kBufferSize - staged_.size());
    staged_.append(text.substr(0, take));
    text.remove_prefix(take);
    if (staged_.size() == kBufferSize)
      deflate_staged(Z_NO_FLUSH);
  }
}

void GzipStream::deflate_staged(int flush) {
  z_.next_in = reinterpret_cast<Bytef*>(staged_.data());
  z_.avail_in = static_cast<uInt>(staged_.size());
  int code = Z_OK;
  do {
    z_.next_out = out_buffer_.data();
    z_.avail_out = static_cast<uInt>(out_buffer_.size());
    code = deflate(&z_, flush);
    if (code == Z_STREAM_ERROR) {
      set_error(code);
      return;
    }
    out_.insert(out_.end(), out_buffer_.data(), z_.next_out);
  } while (z_.avail_out == 0 || (flush == Z_FINISH && code != Z_STREAM_END));
  staged_.clear();
}

Result<std::vector<uint8_t>> GzipStream::finish() {
  if (error_.empty())
    deflate_staged(Z_FINISH);
  if (!error_.empty())
    return fail(error_);
  return std::move(out_);
}

}  // namespace qz::crash

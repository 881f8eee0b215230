/*
 * Finds an entry by binary search on its path and unpacks its brotli data into a new string.
 * Nothing is cached, so lookups share only the constant table.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace qz::config {
namespace {

// The whole of `data` decoded as one brotli stream, or nothing when it is not one (corrupt,
// truncated, or followed by stray bytes).
std::optional<std::string> brotli_decompress(std::string_view data) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder)
    return std::nullopt;
  size_t avail_in = data.size();
  auto next_in = reinterpret_cast<const uint8_t*>(data.data());
  // Three times the input is a first guess; the floor of 256 keeps the doubling below from
  // starting at zero.
  std::string out(std::max<size_t>(data.size() * 3, 256), '\0');
  size_t produced = 0;
  for (;;) {
    size_t avail_out = out.size() - produced;
    // Taken afresh each round, since resize may move the buffer; writing resumes after the bytes
    // already produced.
    auto next_out = reinterpret_cast<uint8_t*>(out.data() + produced);
    BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in,
                                                               &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    // A request for more input also ends here: all of it was given at the start, so the stream is
    // truncated.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0)
      return std::nullopt;
    out.resize(produced);
    return out;
  }
}

}  // namespace

std::optional<std::string> AssetTable::get(std::string_view path) const {
  auto it = std::ranges::lower_bound(entries_, path, {}, &AssetEntry::path);
  // The search yields the first path not less than the wanted one, which may be a different path.
  if (it == entries_.end() || it->path != path)
    return std::nullopt;
  return brotli_decompress(it->data);
}

}  // namespace qz::config

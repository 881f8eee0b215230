// The little-endian binary encoding that the virtual file map and the game link share: unsigned
// integers in little-endian byte order, no alignment and no padding; a text is its byte count as
// a u64, then its bytes. `LeWriter` fills a buffer sized beforehand (so nothing is ever moved to
// grow it); `LeReader` is a cursor over bytes that never reads past their end.
//
// Threads: a writer or a reader belongs to the one thread that uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>

namespace qz {

// The encoded size of a text: its u64 byte count and its bytes.
constexpr size_t le_text_size(std::string_view text) {
  return sizeof(uint64_t) + text.size();
}

class LeWriter {
 public:
  explicit LeWriter(std::span<uint8_t> out) : out_(out) {}

  template <class T>
  requires std::is_unsigned_v<T>
  void integer(T value) {
    uint8_t* at = claim(sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i)
      at[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  }
  void bytes(std::span<const uint8_t> bytes) {
    uint8_t* at = claim(bytes.size());
    if (!bytes.empty())
      std::memcpy(at, bytes.data(), bytes.size());
  }
  void text(std::string_view text) {
    check_room(le_text_size(text));
    integer<uint64_t>(text.size());
    bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }

  // How many bytes were written so far.
  size_t written() const { return at_; }

 private:
  // Writing past the buffer is a fault of the caller's sizing, never of outside input.
  void check_room(size_t n) const {
    if (n > out_.size() - at_)
      throw std::length_error("LeWriter: buffer sized too small");
  }
  uint8_t* claim(size_t n) {
    check_room(n);
    uint8_t* at = out_.data() + at_;
    at_ += n;
    return at;
  }

  std::span<uint8_t> out_;
  size_t at_ = 0;
};

class LeReader {
 public:
  explicit LeReader(std::span<const uint8_t> in) : in_(in) {}

  size_t remaining() const { return in_.size() - at_; }

  // The next integer; nothing (and the cursor stays) when fewer than sizeof(T) bytes remain.
  template <class T>
  requires std::is_unsigned_v<T> std::optional<T> integer() {
    std::optional<std::span<const uint8_t>> raw = take(sizeof(T));
    if (!raw)
      return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
      value |= static_cast<uint64_t>((*raw)[i]) << (8 * i);
    return static_cast<T>(value);
  }
  // The next `n` bytes; nothing (and the cursor stays) when fewer remain. `n` is compared with
  // the bytes left, so any count, however large, is safe.
  std::optional<std::span<const uint8_t>> take(uint64_t n) {
    if (n > remaining())
      return std::nullopt;
    std::span<const uint8_t> out = in_.subspan(at_, static_cast<size_t>(n));
    at_ += static_cast<size_t>(n);
    return out;
  }

 private:
  std::span<const uint8_t> in_;
  size_t at_ = 0;
};

}  // namespace qz

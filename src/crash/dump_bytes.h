// Bounds-checked reads of the integers of a minidump: little-endian as Windows writes them, or
// byte-swapped in a dump marked "PMDM". Every read names its offset in the dump's data and gives
// nothing when any of its bytes lies outside.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace qz::crash {

class DumpBytes {
 public:
  DumpBytes(std::span<const uint8_t> data, bool swapped) : data_(data), swapped_(swapped) {}

  std::span<const uint8_t> data() const { return data_; }
  bool swapped() const { return swapped_; }

  // True when [offset, offset + size) lies inside the data, sums taken without overflow.
  bool holds(uint64_t offset, uint64_t size) const {
    return offset <= data_.size() && size <= data_.size() - offset;
  }

  // The bytes at [offset, offset + size), as stored.
  std::optional<std::span<const uint8_t>> slice(uint64_t offset, uint64_t size) const {
    if (!holds(offset, size))
      return std::nullopt;
    return data_.subspan(static_cast<size_t>(offset), static_cast<size_t>(size));
  }

  std::optional<uint16_t> u16(uint64_t offset) const { return read<uint16_t>(offset); }
  std::optional<uint32_t> u32(uint64_t offset) const { return read<uint32_t>(offset); }
  std::optional<uint64_t> u64(uint64_t offset) const { return read<uint64_t>(offset); }

 private:
  template <typename T>
  std::optional<T> read(uint64_t offset) const {
    if (!holds(offset, sizeof(T)))
      return std::nullopt;
    T value;
    std::memcpy(&value, data_.data() + offset, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
      value = std::byteswap(value);
    return swapped_ ? std::byteswap(value) : value;
  }

  std::span<const uint8_t> data_;
  bool swapped_;
};

// A little-endian integer at `offset` of `bytes`, which the caller has checked to hold it: for
// records that are stored as written whatever the dump's byte order (contexts, memory).
template <typename T>
T read_le(std::span<const uint8_t> bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  if constexpr (std::endian::native == std::endian::big)
    value = std::byteswap(value);
  return value;
}

}  // namespace qz::crash

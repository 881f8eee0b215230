// A MessagePack reader over a byte span, for data from outside (channel manifests). It reads one
// value head at a time and never builds a tree, so the caller decides what to keep:
// - every length is checked against the bytes left before it is used, and a declared count is
//   never used to reserve memory: an array of n elements needs at least n bytes after its head, a
//   map of n entries at least 2n, or the head fails at once;
// - skipping a value walks its nested arrays and maps with a counter of values still to come,
//   never by recursion, so nesting depth costs nothing;
// - integers are read by value, whatever their encoding: 0 and up as kUnsigned, below 0 as
//   kNegative (int8 holding 5 and uint64 holding 5 read alike).
// Failures: "unexpected end of data at byte {offset}", "reserved byte 0xc1 at byte {offset}",
// "array of {n} elements cannot fit in the {left} bytes left at byte {offset}" (likewise "map of
// {n} entries"), the offset being where the head starts.
//
// Threads: a Reader is used by one thread at a time; it only reads the span, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"

namespace qz::msgpack {

enum class Type : uint8_t {
  kNil,
  kBool,
  kUnsigned,  // an integer of 0 or more
  kNegative,  // an integer below 0
  kFloat,     // float 32 or float 64
  kStr,
  kBin,
  kExt,
  kArray,  // `count` elements follow the head
  kMap,    // `count` key-value pairs follow the head
};

// One value's head: a scalar whole, a str, bin or ext with its bytes, or the start of an array or
// map whose elements follow.
struct Head {
  Type type = Type::kNil;
  bool flag = false;               // kBool
  uint64_t unsigned_value = 0;     // kUnsigned
  int64_t negative_value = 0;      // kNegative
  double float_value = 0;          // kFloat
  std::span<const uint8_t> bytes;  // kStr, kBin, kExt (the data, without the ext type)
  int8_t ext_type = 0;             // kExt
  uint32_t count = 0;              // kArray, kMap

  // kStr or kBin's bytes as text (not checked to be UTF-8).
  std::string_view text() const {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}

  // The head of the next value; the bytes of a str, bin or ext are taken with it.
  Result<Head> next();
  // Skips the elements of an array or map whose head `head` was just read (nothing for others).
  Result<void> skip_contents(const Head& head);
  // Skips the next value whole.
  Result<void> skip();

  size_t offset() const { return offset_; }
  size_t bytes_left() const { return data_.size() - offset_; }

 private:
  // `size` bytes, or the end-of-data failure of the head at `head_offset`.
  Result<std::span<const uint8_t>> take(size_t size, size_t head_offset);
  // A big-endian unsigned number of `width` bytes (1, 2, 4 or 8).
  Result<uint64_t> take_number(size_t width, size_t head_offset);
  // A length or count: a field of `width` bytes, or `fixed` (held in the head byte) for width 0.
  Result<uint64_t> take_length(size_t width, uint64_t fixed, size_t head_offset);
  // A str, bin, array, map or ext after its head byte, its length or count as take_length reads.
  Result<Head> sized(Type type, size_t width, uint64_t fixed, size_t head_offset);
  Result<Head> container(Type type, size_t width, uint64_t fixed, size_t head_offset);
  Result<Head> ext(size_t width, uint64_t fixed, size_t head_offset);
  // Skips `pending` values, counting the elements of the arrays and maps met on the way.
  Result<void> skip_values(uint64_t pending);

  std::span<const uint8_t> data_;
  size_t offset_ = 0;
};

}  // namespace qz::msgpack

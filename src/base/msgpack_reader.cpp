#include "base/msgpack_reader.h"

#include <fmt/format.h>

#include <bit>

namespace qz::msgpack {

namespace {

Head integer(uint64_t value) {
  Head head;
  head.type = Type::kUnsigned;
  head.unsigned_value = value;
  return head;
}

Head integer(int64_t value) {
  if (value >= 0)
    return integer(static_cast<uint64_t>(value));
  Head head;
  head.type = Type::kNegative;
  head.negative_value = value;
  return head;
}

// The signed value of the `width`-byte two's complement number `raw`.
int64_t sign_extend(uint64_t raw, size_t width) {
  const unsigned shift = 64 - 8 * static_cast<unsigned>(width);
  return static_cast<int64_t>(raw << shift) >> shift;
}

}  // namespace

Result<std::span<const uint8_t>> Reader::take(size_t size, size_t head_offset) {
  if (size > bytes_left())
    return fail(fmt::format("unexpected end of data at byte {}", head_offset));
  std::span<const uint8_t> out = data_.subspan(offset_, size);
  offset_ += size;
  return out;
}

Result<uint64_t> Reader::take_number(size_t width, size_t head_offset) {
  Result<std::span<const uint8_t>> raw = take(width, head_offset);
  if (!raw)
    return fail(std::move(raw.error()));
  uint64_t value = 0;
  for (uint8_t byte : *raw)
    value = (value << 8) | byte;
  return value;
}

Result<uint64_t> Reader::take_length(size_t width, uint64_t fixed, size_t head_offset) {
  if (width == 0)
    return fixed;
  return take_number(width, head_offset);
}

Result<Head> Reader::sized(Type type, size_t width, uint64_t fixed, size_t head_offset) {
  Result<uint64_t> size = take_length(width, fixed, head_offset);
  if (!size)
    return fail(std::move(size.error()));
  Result<std::span<const uint8_t>> bytes = take(*size, head_offset);
  if (!bytes)
    return fail(std::move(bytes.error()));
  Head head;
  head.type = type;
  head.bytes = *bytes;
  return head;
}

Result<Head> Reader::container(Type type, size_t width, uint64_t fixed, size_t head_offset) {
  Result<uint64_t> count = take_length(width, fixed, head_offset);
  if (!count)
    return fail(std::move(count.error()));
  // Every element takes at least one byte: a count the bytes left cannot hold is refused before
  // anyone acts on it.
  const bool map = type == Type::kMap;
  if ((map ? 2 * *count : *count) > bytes_left()) {
    return fail(fmt::format("{} of {} {} cannot fit in the {} bytes left at byte {}",
                            map ? "map" : "array", *count, map ? "entries" : "elements",
                            bytes_left(), head_offset));
  }
  Head head;
  head.type = type;
  head.count = static_cast<uint32_t>(*count);
  return head;
}

Result<Head> Reader::ext(size_t width, uint64_t fixed, size_t head_offset) {
  Result<uint64_t> size = take_length(width, fixed, head_offset);
  if (!size)
    return fail(std::move(size.error()));
  Result<uint64_t> ext_type = take_number(1, head_offset);
  if (!ext_type)
    return fail(std::move(ext_type.error()));
  Result<Head> head = sized(Type::kExt, 0, *size, head_offset);
  if (head)
    head->ext_type = static_cast<int8_t>(*ext_type);
  return head;
}

Result<Head> Reader::next() {
  const size_t at = offset_;
  Result<uint64_t> lead = take_number(1, at);
  if (!lead)
    return fail(std::move(lead.error()));
  const auto b = static_cast<uint8_t>(*lead);
  if (b <= 0x7f)
    return integer(uint64_t{b});
  if (b >= 0xe0)
    return integer(int64_t{static_cast<int8_t>(b)});
  if (b <= 0x8f)
    return container(Type::kMap, 0, b & 0x0fu, at);
  if (b <= 0x9f)
    return container(Type::kArray, 0, b & 0x0fu, at);
  if (b <= 0xbf)
    return sized(Type::kStr, 0, b & 0x1fu, at);

  // The widths of lengths and numbers follow from the head byte's place in its run.
  auto number = [&](size_t width) -> Result<uint64_t> { return take_number(width, at); };
  switch (b) {
    case 0xc0:
      return Head{};
    case 0xc2:
    case 0xc3: {
      Head head;
      head.type = Type::kBool;
      head.flag = b == 0xc3;
      return head;
    }
    case 0xc4:
    case 0xc5:
    case 0xc6:
      return sized(Type::kBin, size_t{1} << (b - 0xc4), 0, at);
    case 0xc7:
    case 0xc8:
    case 0xc9:
      return ext(size_t{1} << (b - 0xc7), 0, at);
    case 0xca:
    case 0xcb: {
      Result<uint64_t> raw = number(b == 0xca ? 4 : 8);
      if (!raw)
        return fail(std::move(raw.error()));
      Head head;
      head.type = Type::kFloat;
      head.float_value = b == 0xca ? double{std::bit_cast<float>(static_cast<uint32_t>(*raw))}
                                   : std::bit_cast<double>(*raw);
      return head;
    }
    case 0xcc:
    case 0xcd:
    case 0xce:
    case 0xcf: {
      Result<uint64_t> value = number(size_t{1} << (b - 0xcc));
      if (!value)
        return fail(std::move(value.error()));
      return integer(*value);
    }
    case 0xd0:
    case 0xd1:
    case 0xd2:
    case 0xd3: {
      const size_t width = size_t{1} << (b - 0xd0);
      Result<uint64_t> raw = number(width);
      if (!raw)
        return fail(std::move(raw.error()));
      return integer(sign_extend(*raw, width));
    }
    case 0xd4:
    case 0xd5:
    case 0xd6:
    case 0xd7:
    case 0xd8:
      return ext(0, uint64_t{1} << (b - 0xd4), at);
    case 0xd9:
    case 0xda:
    case 0xdb:
      return sized(Type::kStr, size_t{1} << (b - 0xd9), 0, at);
    case 0xdc:
    case 0xdd:
      return container(Type::kArray, size_t{2} << (b - 0xdc), 0, at);
    case 0xde:
    case 0xdf:
      return container(Type::kMap, size_t{2} << (b - 0xde), 0, at);
    default:  // 0xc1, the one byte MessagePack leaves unused
      return fail(fmt::format("reserved byte 0xc1 at byte {}", at));
  }
}

Result<void> Reader::skip_values(uint64_t pending) {
  // Each count was checked against the bytes left, so `pending` stays below twice the input's
  // size: a plain counter stands in for a stack of open arrays and maps.
  while (pending > 0) {
    Result<Head> head = next();
    if (!head)
      return fail(std::move(head.error()));
    --pending;
    if (head->type == Type::kArray)
      pending += head->count;
    else if (head->type == Type::kMap)
      pending += 2 * uint64_t{head->count};
  }
  return {};
}

Result<void> Reader::skip_contents(const Head& head) {
  if (head.type == Type::kArray)
    return skip_values(head.count);
  if (head.type == Type::kMap)
    return skip_values(2 * uint64_t{head.count});
  return {};
}

Result<void> Reader::skip() {
  return skip_values(1);
}

}  // namespace qz::msgpack

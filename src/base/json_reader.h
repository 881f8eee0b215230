// The launcher's one JSON text reader. Every JSON text from outside (command arguments, stored
// records, service answers, files) is read here, strictly:
// - one value, then only white space (space, tab, line feed, carriage return);
// - strings must be valid UTF-8, escapes must be valid and pair their surrogates;
// - arrays and objects nest at most kMaxDepth deep (no recursion beyond that, whatever the input);
// - integers that fit are kept exactly (non-negative ones as unsigned, negative ones as signed);
//   larger ones, "-0" and numbers with a fraction or an exponent become floating point; a number
//   too large for a double is refused ("number out of range"), one too small becomes zero.
//   A reader of wide integers (a 128-bit file identity) asks for BigIntegers::kDigits instead:
//   integers beyond 64 bits are then kept as their decimal digits (see big_integer_digits);
// - a key given twice in one object keeps its last value (at the place of its first occurrence in
//   an ordered_json), as generic JSON does. parse_document() also records such keys so that
//   record readers (json_record.h) can refuse a field given twice.
//
// Failures read "<what> at line <l> column <c>", counting lines from 1 and columns as bytes
// from 1 (column 0: nothing read on that line yet). The texts:
//   EOF while parsing a value | a list | an object | a string     expected value
//   expected ident     expected `:`     expected `,` or `]`     expected `,` or `}`
//   key must be a string     trailing comma     trailing characters     invalid number
//   number out of range     invalid escape
//   invalid unicode code point (placed at the first byte of a bad UTF-8 sequence)
//   control character (\u0000-\u001F) found while parsing a string
//   lone leading surrogate in hex escape     unexpected end of hex escape
//   recursion limit exceeded
// e.g. "" gives "EOF while parsing a value at line 1 column 0", "[1] x" gives "trailing characters
// at line 1 column 5".
//
// J is nlohmann::json (members sorted by key; the usual choice, and the type of command
// arguments) or nlohmann::ordered_json (members in text order, for data whose order matters).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qz::json {

// How integers that fit in neither 64-bit form are read.
enum class BigIntegers {
  kFloat,   // as floating point, as generic JSON does
  kDigits,  // exactly: their decimal digits as written ('-' first when negative), held in a
            // byte-array value of subtype kBigIntegerSubtype, which no JSON text gives otherwise
};
inline constexpr uint8_t kBigIntegerSubtype = 10;

// The digits of an integer kept by BigIntegers::kDigits, e.g. "18446744073709551616"; nullopt
// for every other value. The view lives as long as `value`.
template <class J>
std::optional<std::string_view> big_integer_digits(const J& value) {
  const auto* bytes = value.template get_ptr<const typename J::binary_t*>();
  if (bytes == nullptr || !bytes->has_subtype() || bytes->subtype() != kBigIntegerSubtype)
    return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// Arrays and objects may nest this deep; the opener one level deeper is refused with
// "recursion limit exceeded" at its column.
inline constexpr int kMaxDepth = 128;

// The keys that were given more than once in an object of one parsed text. An object is known by
// the address of its member table, which a move of the value keeps: the list stays right while
// its document is read or moved, and says nothing about copies of its objects.
class Duplicates {
 public:
  // Whether `key` was given more than once in `object`, an object of the same document.
  template <class J>
  bool contains(const J& object, std::string_view key) const {
    const auto* members = object.template get_ptr<const typename J::object_t*>();
    return members != nullptr && !entries_.empty() && contains_at(members, key);
  }
  bool empty() const { return entries_.empty(); }

  // Used by the parser: notes `key` as repeated in the object whose member table is `members`;
  // seal() sorts the notes once the text is read.
  void note(const void* members, std::string_view key);
  void seal();

 private:
  bool contains_at(const void* members, std::string_view key) const;
  std::vector<std::pair<const void*, std::string>> entries_;
};

// A parsed text and its repeated keys. Move-only, so the list keeps matching the value.
template <class J>
class Document {
 public:
  Document(J value, Duplicates duplicates)
      : value_(std::move(value)), duplicates_(std::move(duplicates)) {}
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const J& value() const { return value_; }
  const Duplicates& duplicates() const { return duplicates_; }
  // The value, leaving the list of repeated keys behind.
  J take() && { return std::move(value_); }

 private:
  J value_;
  Duplicates duplicates_;
};

// Reads `text` as one JSON value (a generic value: repeated keys keep their last value).
template <class J = nlohmann::json>
Result<J> parse(std::string_view text, BigIntegers big = BigIntegers::kFloat);

// Reads `text` as one JSON value and records the keys given twice in its objects.
template <class J = nlohmann::json>
Result<Document<J>> parse_document(std::string_view text, BigIntegers big = BigIntegers::kFloat);

// An object's members in text order, a key given twice once for each time.
template <class J>
using Members = std::vector<std::pair<std::string, J>>;

// Reads `text` as one JSON object and gives its members as they come, for a reader that must look
// at every value, also one that a later repeat of its key replaces. (Objects inside the values
// keep the last value of a repeated key, as parse() does.) A text that is JSON but no object
// fails with "invalid type: <found>, expected a map".
template <class J = nlohmann::json>
Result<Members<J>> parse_members(std::string_view text);

extern template Result<nlohmann::json> parse<nlohmann::json>(std::string_view, BigIntegers);
extern template Result<nlohmann::ordered_json> parse<nlohmann::ordered_json>(std::string_view,
                                                                             BigIntegers);
extern template Result<Document<nlohmann::json>> parse_document<nlohmann::json>(std::string_view,
                                                                                BigIntegers);
extern template Result<Members<nlohmann::json>> parse_members<nlohmann::json>(std::string_view);
extern template Result<Document<nlohmann::ordered_json>> parse_document<nlohmann::ordered_json>(
    std::string_view,
    BigIntegers);

}  // namespace qz::json

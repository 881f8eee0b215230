// Typed readers of JSON values: a value read as a C++ type, or the failure text of
// json_messages.h. Known types and what they accept (expectation in the failure text):
//   std::string              a string                                  ("a string")
//   bool                     true or false                             ("a boolean")
//   unsigned integers        an integer of 0 or more that fits         ("u8" "u16" "u32" "u64")
//   signed integers          an integer that fits                      ("i8" "i16" "i32" "i64")
//   unsigned __int128        an integer of 0 or more that fits; beyond 64 bits only when the
//                            text was read with BigIntegers::kDigits   ("u128")
//   std::vector<T>           an array whose elements read as T         ("a sequence")
//   std::map<std::string, T> an object whose member values read as T   ("a map"); a key given
//                            twice keeps its later value
//   std::optional<T>         null (nothing) or a value read as T
//   nlohmann::json, nlohmann::ordered_json    any value, copied unchanged
//   records                  described with json_record.h              ("struct Name")
// Numbers with a fraction or an exponent are floating point and never read as integers:
//   read<uint64_t>(1.0)  -> "invalid type: floating point `1.0`, expected u64"
//   read<uint64_t>(-1)   -> "invalid value: integer `-1`, expected u64"
// A reader for another type T is a specialisation of Reader<T> with
//   template <class J> static Result<T> read(const J& value, const Duplicates* duplicates);
// that passes `duplicates` on to the readers of the values inside.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json_messages.h"
#include "base/json_reader.h"
#include "base/result.h"

namespace qz::json {

template <class T>
struct Reader;

// Reads `value` as T. `duplicates` (from the value's Document, if any) lets record readers refuse
// a field given twice.
template <class T, class J>
Result<T> read(const J& value, const Duplicates* duplicates = nullptr) {
  return Reader<T>::read(value, duplicates);
}

// Reads the JSON text `text` as T: parse_document() then read(). Parse failures come first.
template <class T, class J = nlohmann::json>
Result<T> parse_as(std::string_view text, BigIntegers big = BigIntegers::kFloat) {
  auto document = parse_document<J>(text, big);
  if (!document)
    return fail(std::move(document.error()));
  return read<T>(document->value(), &document->duplicates());
}

template <>
struct Reader<std::string> {
  template <class J>
  static Result<std::string> read(const J& value, const Duplicates*) {
    if (const auto* text = value.template get_ptr<const typename J::string_t*>())
      return *text;
    return fail(invalid_type(describe(value), "a string"));
  }
};

template <>
struct Reader<bool> {
  template <class J>
  static Result<bool> read(const J& value, const Duplicates*) {
    if (const auto* flag = value.template get_ptr<const typename J::boolean_t*>())
      return *flag;
    return fail(invalid_type(describe(value), "a boolean"));
  }
};

template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) struct Reader<T> {
  static constexpr std::string_view kNames[2][4] = {{"u8", "u16", "u32", "u64"},
                                                    {"i8", "i16", "i32", "i64"}};
  static constexpr std::string_view kName = kNames[std::is_signed_v<T>][sizeof(T) == 1   ? 0
                                                                        : sizeof(T) == 2 ? 1
                                                                        : sizeof(T) == 4 ? 2
                                                                                         : 3];

  template <class J>
  static Result<T> read(const J& value, const Duplicates*) {
    if (const auto* u = value.template get_ptr<const typename J::number_unsigned_t*>()) {
      if (std::in_range<T>(*u))
        return static_cast<T>(*u);
      return fail(invalid_value(describe_unsigned(*u), kName));
    }
    if (const auto* i = value.template get_ptr<const typename J::number_integer_t*>()) {
      if (std::in_range<T>(*i))
        return static_cast<T>(*i);
      return fail(invalid_value(describe(value), kName));
    }
    if (big_integer_digits(value))
      return fail(invalid_value(describe(value), kName));
    return fail(invalid_type(describe(value), kName));
  }
};

// The value of the decimal digits `digits`, nullopt when they are not all digits (a '-' sign
// included) or the number exceeds 128 bits.
std::optional<unsigned __int128> decimal_u128(std::string_view digits);

template <>
struct Reader<unsigned __int128> {
  template <class J>
  static Result<unsigned __int128> read(const J& value, const Duplicates*) {
    if (const auto* u = value.template get_ptr<const typename J::number_unsigned_t*>())
      return *u;
    if (std::optional<std::string_view> digits = big_integer_digits(value)) {
      if (std::optional<unsigned __int128> wide = decimal_u128(*digits))
        return *wide;
      return fail(invalid_value(describe(value), "u128"));
    }
    if (value.is_number_integer())
      return fail(invalid_value(describe(value), "u128"));
    return fail(invalid_type(describe(value), "u128"));
  }
};

template <class T>
struct Reader<std::vector<T>> {
  template <class J>
  static Result<std::vector<T>> read(const J& value, const Duplicates* duplicates) {
    const auto* elements = value.template get_ptr<const typename J::array_t*>();
    if (elements == nullptr)
      return fail(invalid_type(describe(value), "a sequence"));
    std::vector<T> out;
    out.reserve(elements->size());
    for (const J& element : *elements) {
      auto item = Reader<T>::read(element, duplicates);
      if (!item)
        return fail(std::move(item.error()));
      out.push_back(std::move(*item));
    }
    return out;
  }
};

template <class T>
struct Reader<std::map<std::string, T>> {
  template <class J>
  static Result<std::map<std::string, T>> read(const J& value, const Duplicates* duplicates) {
    const auto* members = value.template get_ptr<const typename J::object_t*>();
    if (members == nullptr)
      return fail(invalid_type(describe(value), "a map"));
    std::map<std::string, T> out;
    for (const auto& [key, member] : *members) {
      auto item = Reader<T>::read(member, duplicates);
      if (!item)
        return fail(std::move(item.error()));
      out.insert_or_assign(key, std::move(*item));
    }
    return out;
  }
};

template <class T>
struct Reader<std::optional<T>> {
  template <class J>
  static Result<std::optional<T>> read(const J& value, const Duplicates* duplicates) {
    if (value.is_null())
      return std::optional<T>();
    auto item = Reader<T>::read(value, duplicates);
    if (!item)
      return fail(std::move(item.error()));
    return std::optional<T>(std::move(*item));
  }
};

template <class T>
requires nlohmann::detail::is_basic_json<T>::value struct Reader<T> {
  template <class J>
  static Result<T> read(const J& value, const Duplicates*) {
    return T(value);
  }
};

}  // namespace qz::json

// The texts with which a typed JSON reader refuses a value, and how they name the value found.
// Every reader of JSON values (json_typed.h, json_record.h and the readers of other subsystems)
// builds its failures from these, so the wording is the same everywhere:
//   invalid type: <found>, expected <expectation>      invalid value: <found>, expected
//   <expectation> invalid length <n>, expected <expectation>         missing field `<key>`
//   duplicate field `<key>`
// A value found is named by describe():
//   null   boolean `true`   integer `5`   integer `-3`   floating point `1.5`   string "abc"
//   sequence   map   (an integer kept as digits, json_reader.h) integer `18446744073709551616`
// Floating point shows the shortest text that reads back to the same double, always with a
// fraction or an exponent: 1.0, 0.001, 1e300, 1.8446744073709552e19, 1e-7, -0.0. A string is shown
// quoted, with \" \\ \n \r \t \0 escaped and other control, format, separator and unassigned
// characters as \u{hex}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json_reader.h"

namespace qz::json {

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// The parts of describe(), for readers that name a value they hold in another form.
std::string describe_signed(int64_t value);           // integer `-3`
std::string describe_unsigned(uint64_t value);        // integer `5`
std::string describe_float(double value);             // floating point `1.5`
std::string describe_string(std::string_view value);  // string "abc"
// The floating-point text alone: 1.5, 1e300.
std::string float_text(double value);

// How the value `value` is named in a failure text.
template <class J>
std::string describe(const J& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::boolean:
      return *value.template get_ptr<const typename J::boolean_t*>() ? "boolean `true`"
                                                                     : "boolean `false`";
    case json::value_t::number_integer:
      return describe_signed(*value.template get_ptr<const typename J::number_integer_t*>());
    case json::value_t::number_unsigned:
      return describe_unsigned(*value.template get_ptr<const typename J::number_unsigned_t*>());
    case json::value_t::number_float:
      return describe_float(*value.template get_ptr<const typename J::number_float_t*>());
    case json::value_t::string:
      return describe_string(*value.template get_ptr<const typename J::string_t*>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      if (std::optional<std::string_view> digits = big_integer_digits(value))
        return "integer `" + std::string(*digits) + "`";
      return "byte array";
    case json::value_t::null:
    case json::value_t::discarded:
      break;
  }
  return "null";
}

}  // namespace qz::json

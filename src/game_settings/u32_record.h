// The one set of rules by which the settings records made of unsigned 32-bit fields (`Hotkeys`,
// `GameSettings`) are read, from a JSON value or from a TOML value alike. The caller fills `out`
// with the defaults; the reader overwrites the fields it is given:
// - an object (a table): each key equal to a field name, case included, sets that field; other
//   keys are skipped without looking at their values; a field the text gave twice fails with
//   "duplicate field `<name>`";
// - an array: its elements set the fields in declared order; an array longer than the field list
//   fails in JSON with "invalid length <n>, expected fewer elements in array" (after its elements
//   were read), while in TOML the elements past the last field are not looked at;
// - anything else fails with "invalid type: <found>, expected struct <Record>".
// A value must be an integer from 0 to 4294967295, else the typed reader's text for u32.
//
// A form is what the rules need of one kind of value (JsonForm here, TomlForm in
// settings_toml.cpp):
//   using Value;  static constexpr bool kLongArraysFail;
//   const Members* members(const Value&)       an object's members, or nullptr
//   const Elements* elements(const Value&)     an array's elements, or nullptr
//   bool for_each_member(const Members&, fn)   fn(std::string_view key, const Value&) -> bool
//   size_t size(const Elements&)   const Value& element(const Elements&, size_t)
//   Result<uint32_t> u32(const Value&)   bool repeated(const Value& object, std::string_view key)
//   std::string describe(const Value&)
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_messages.h"
#include "base/json_reader.h"
#include "base/json_typed.h"
#include "base/result.h"

namespace qz::game_settings {

template <class Form>
Result<void> read_u32_record(const Form& form,
                             const typename Form::Value& value,
                             std::string_view record,
                             std::span<const std::string_view> names,
                             std::span<uint32_t> out) {
  std::string error;
  auto set = [&](size_t field, const typename Form::Value& item) {
    Result<uint32_t> number = form.u32(item);
    if (!number) {
      error = std::move(number.error());
      return false;
    }
    out[field] = *number;
    return true;
  };
  if (const auto* members = form.members(value)) {
    const bool read = form.for_each_member(*members, [&](std::string_view key, const auto& item) {
      const auto found = std::ranges::find(names, key);
      if (found == names.end())
        return true;
      if (form.repeated(value, key)) {
        error = json::duplicate_field(key);
        return false;
      }
      return set(static_cast<size_t>(found - names.begin()), item);
    });
    if (!read)
      return fail(std::move(error));
    return {};
  }
  if (const auto* elements = form.elements(value)) {
    const size_t count = form.size(*elements);
    for (size_t i = 0; i < std::min(count, names.size()); ++i) {
      if (!set(i, form.element(*elements, i)))
        return fail(std::move(error));
    }
    if (Form::kLongArraysFail && count > names.size())
      return fail(json::invalid_length(count, "fewer elements in array"));
    return {};
  }
  return fail(json::invalid_type(form.describe(value), fmt::format("struct {}", record)));
}

// JSON values as the launcher's JSON reader gives them (nlohmann::json or ordered_json), with
// the document's repeated keys when it has them.
template <class J>
struct JsonForm {
  using Value = J;
  using Members = typename J::object_t;
  using Elements = typename J::array_t;
  static constexpr bool kLongArraysFail = true;

  const json::Duplicates* duplicates = nullptr;

  const Members* members(const J& value) const { return value.template get_ptr<const Members*>(); }
  const Elements* elements(const J& value) const {
    return value.template get_ptr<const Elements*>();
  }
  template <class F>
  bool for_each_member(const Members& members, F&& fn) const {
    for (const auto& [key, item] : members) {
      if (!fn(std::string_view(key), item))
        return false;
    }
    return true;
  }
  size_t size(const Elements& elements) const { return elements.size(); }
  const J& element(const Elements& elements, size_t i) const { return elements[i]; }
  Result<uint32_t> u32(const J& value) const { return json::read<uint32_t>(value); }
  bool repeated(const J& object, std::string_view key) const {
    return duplicates != nullptr && duplicates->contains(object, key);
  }
  std::string describe(const J& value) const { return json::describe(value); }
};

}  // namespace qz::game_settings

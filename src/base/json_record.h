// Reading a record type (a struct of named fields) from JSON. A record is described once, by
// specialising Record<R> with its name and its fields in declared order:
//
//   struct ChannelArg { std::string path; std::string name; bool noPatch = false; ... };
//   template <> struct qz::json::Record<ChannelArg> {
//     static constexpr std::string_view name = "ChannelArg";
//     static constexpr auto fields = std::tuple(
//         qz::json::field("path", &ChannelArg::path), qz::json::field("name", &ChannelArg::name),
//         qz::json::field("noPatch", &ChannelArg::noPatch), ...);
//   };
//
// after which read<ChannelArg>(value), parse_as<ChannelArg>(text) and read_arg<ChannelArg>(...)
// all work, and the record can be a field, an element or an optional of another record.
//
// A field's member type is read with Reader<member type> (json_typed.h). A field is either
// Absent::kDefault (a missing field keeps the member's initial value from a value-initialised
// R, so "absent gives" is the member's default initialiser) or Absent::kRequired.
//
// The value is read in one of two forms:
// - an object: each field is taken from the member with its key; other members are ignored. A
//   missing required field fails with "missing field `key`" (the first in declared order); a key
//   that the text gave twice fails with "duplicate field `key`" (when read through a Document,
//   e.g. by parse_as, or as a command argument of a call that carries its text's repeated keys,
//   invoke_args.h). Fields are read in
//   declared order and the first failure is the answer; missing fields are reported after the
//   present ones were read.
// - an array: its elements are the fields in declared order. A missing trailing element keeps its
//   default, or for a required field fails with "invalid length <index>, expected struct Name with
//   <n> elements"; an array longer than the field list fails with "invalid length <count>,
//   expected fewer elements in array" (after its elements were read).
// Anything else fails with "invalid type: <found>, expected struct Name".
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/json_typed.h"

namespace qz::json {

// Whether a field may be left out of the JSON form.
enum class Absent { kDefault, kRequired };

// One field of a record R: its JSON key, its member and its rule when absent.
template <class R, class M>
struct Field {
  using Member = M;
  std::string_view key;
  M R::*member;
  Absent absent;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Absent absent = Absent::kDefault) {
  return Field<R, M>{key, member, absent};
}

// Specialise with `static constexpr std::string_view name` and `static constexpr auto fields`
// (a std::tuple of field(...), in declared order).
template <class R>
struct Record;

template <class R>
concept DescribedRecord = requires {
  { Record<R>::name } -> std::convertible_to<std::string_view>;
  std::tuple_size<std::remove_cvref_t<decltype(Record<R>::fields)>>::value;
};

namespace detail {

template <class J>
const J* find_member(const typename J::object_t& members, std::string_view key) {
  if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
    for (const auto& member : members) {
      if (member.first == key)
        return &member.second;
    }
    return nullptr;
  } else {
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
  }
}

// Reads `value` into the field's member of `out`; false with `error` set on failure.
template <class F, class R, class J>
bool read_field(const F& field,
                const J& value,
                const Duplicates* duplicates,
                R& out,
                std::string& error) {
  auto item = Reader<typename F::Member>::read(value, duplicates);
  if (!item) {
    error = std::move(item.error());
    return false;
  }
  out.*field.member = std::move(*item);
  return true;
}

template <class R, class J, size_t... I>
Result<R> read_object(const J& value,
                      const typename J::object_t& members,
                      const Duplicates* duplicates,
                      std::index_sequence<I...>) {
  constexpr const auto& fields = Record<R>::fields;
  R out{};
  std::string error;
  std::string_view missing;
  auto step = [&](const auto& field) {
    const J* member = find_member<J>(members, field.key);
    if (member == nullptr) {
      if (field.absent == Absent::kRequired && missing.empty())
        missing = field.key;
      return true;
    }
    if (duplicates != nullptr && duplicates->contains(value, field.key)) {
      error = duplicate_field(field.key);
      return false;
    }
    return read_field(field, *member, duplicates, out, error);
  };
  if (!(step(std::get<I>(fields)) && ...))
    return fail(std::move(error));
  if (!missing.empty())
    return fail(missing_field(missing));
  return out;
}

template <class R, class J, size_t... I>
Result<R> read_array(const typename J::array_t& elements,
                     const Duplicates* duplicates,
                     std::index_sequence<I...>) {
  constexpr const auto& fields = Record<R>::fields;
  constexpr size_t kCount = sizeof...(I);
  R out{};
  std::string error;
  auto step = [&](const auto& field, size_t index) {
    if (index < elements.size()) {
      return read_field(field, elements[index], duplicates, out, error);
    }
    if (field.absent == Absent::kRequired) {
      error = invalid_length(index, fmt::format("struct {} with {} element{}", Record<R>::name,
                                                kCount, kCount == 1 ? "" : "s"));
      return false;
    }
    return true;
  };
  if (!(step(std::get<I>(fields), I) && ...))
    return fail(std::move(error));
  if (elements.size() > kCount) {
    return fail(invalid_length(elements.size(), "fewer elements in array"));
  }
  return out;
}

}  // namespace detail

template <DescribedRecord R>
struct Reader<R> {
  template <class J>
  static Result<R> read(const J& value, const Duplicates* duplicates) {
    constexpr auto kIndices = std::make_index_sequence<
        std::tuple_size_v<std::remove_cvref_t<decltype(Record<R>::fields)>>>();
    if (const auto* members = value.template get_ptr<const typename J::object_t*>()) {
      return detail::read_object<R>(value, *members, duplicates, kIndices);
    }
    if (const auto* elements = value.template get_ptr<const typename J::array_t*>()) {
      return detail::read_array<R, J>(*elements, duplicates, kIndices);
    }
    return fail(invalid_type(describe(value), fmt::format("struct {}", Record<R>::name)));
  }
};

}  // namespace qz::json

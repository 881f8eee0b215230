// Reading the arguments of a command call by key, with the texts that refuse a call:
//   invalid args `<key>` for command `<command>`: <cause>
// where the cause is
//   command <command> missing required key <key>                     (no such key)
//   duplicate field `<key>`              (the request's text gave the key twice at the top level)
//   command <command> expected a value for key <key> but the IPC call used a bytes payload
//   the reader's message of json_typed.h / json_record.h            (wrong type or value)
//   invalid channel value `<value>`, expected a string in the `__CHANNEL__:ID` format
//                                                            (a progress channel reference)
// Kinds of argument and the type to read them as:
//   text: std::string     boolean: bool     unsigned 64-bit integer: uint64_t
//   list of texts: std::vector<std::string>     progress channel: ProgressChannelRef
//   JSON value: arg_value() (no copy) or nlohmann::json     a record: any Record<R> (json_record.h)
// Extra keys are ignored; every argument read here is required. When the call carries the text's
// list of repeated keys, an argument the text gave twice, or a record argument whose object
// repeats a key, fails with "duplicate field `<key>`" (json_record.h).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json_typed.h"
#include "base/result.h"

namespace qz {

// The arguments of one command call. The dispatcher makes it from a framework call as
//   CallArgs{call.command, std::get_if<nlohmann::json>(&call.body), call.repeated_keys.get()}
struct CallArgs {
  std::string_view command;
  // The call's JSON arguments (normally an object), or nullptr when the call carried a raw byte
  // body instead.
  const nlohmann::json* args;
  // The keys the request's text repeated in the objects of `args` (json_reader.h), or nullptr.
  const qz::json::Duplicates* repeated_keys = nullptr;
};

// The framework's reference to a progress channel that a page opened: the string
// "__CHANNEL__:<id>", id a decimal number that fits 32 bits. A string in any other form fails with
// "invalid channel value `<the string>`, expected a string in the `__CHANNEL__:ID` format"; a value
// that is not a string fails the same way with the value shown as compact JSON (5, null, {"id":1}).
struct ProgressChannelRef {
  uint32_t id = 0;
  bool operator==(const ProgressChannelRef&) const = default;
};

// "invalid args `<key>` for command `<command>`: <cause>"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);

// The argument `key` as it is, without a copy; fails when the call has no such key or carried a
// byte body. The pointer is never null on success and lives as long as `call.args`.
Result<const nlohmann::json*> arg_value(const CallArgs& call, std::string_view key);

// The argument `key` read as T.
template <class T>
Result<T> read_arg(const CallArgs& call, std::string_view key) {
  auto value = arg_value(call, key);
  if (!value)
    return fail(std::move(value.error()));
  auto out = json::read<T>(**value, call.repeated_keys);
  if (!out)
    return fail(invalid_args(key, call.command, out.error()));
  return out;
}

namespace json {

// Reads command arguments only (nlohmann::json).
template <>
struct Reader<ProgressChannelRef> {
  static Result<ProgressChannelRef> read(const nlohmann::json& value, const Duplicates*);
};

}  // namespace json
}  // namespace qz

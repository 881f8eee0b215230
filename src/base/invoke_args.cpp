// Command arguments by key, and the progress channel reference.
#include "base/invoke_args.h"

#include <fmt/format.h>

#include <charconv>

#include "base/json_messages.h"

namespace qz {

namespace {
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

Result<const nlohmann::json*> arg_value(const CallArgs& call, std::string_view key) {
  if (call.args == nullptr) {
    return fail(invalid_args(
        key, call.command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    call.command, key)));
  }
  if (const auto* members = call.args->get_ptr<const nlohmann::json::object_t*>()) {
    if (auto it = members->find(key); it != members->end()) {
      // Which of a repeated argument's values the page meant is unknown: refuse the call.
      if (call.repeated_keys != nullptr && call.repeated_keys->contains(*call.args, key))
        return fail(invalid_args(key, call.command, json::duplicate_field(key)));
      return &it->second;
    }
  }
  return fail(invalid_args(key, call.command,
                           fmt::format("command {} missing required key {}", call.command, key)));
}

namespace json {

Result<ProgressChannelRef> Reader<ProgressChannelRef>::read(const nlohmann::json& value,
                                                            const Duplicates*) {
  std::string shown;
  if (const auto* text = value.get_ptr<const std::string*>()) {
    std::string_view rest(*text);
    if (rest.starts_with(kChannelPrefix)) {
      rest.remove_prefix(kChannelPrefix.size());
      ProgressChannelRef ref;
      auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ref.id);
      if (!rest.empty() && ec == std::errc() && end == rest.data() + rest.size())
        return ref;
    }
    shown = *text;
  } else {
    shown = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return fail(fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format",
                          shown, kChannelPrefix));
}

}  // namespace json
}  // namespace qz

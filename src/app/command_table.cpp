// The rows of the command table: lookup by name, and the body of a command not yet implemented.
#include "app/command_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace qz::app {

namespace {

constexpr size_t kShortestName = 5;
constexpr size_t kLongestName = 26;

// FNV-1a (64 bits) of the names in row order, each followed by a line feed: moving, adding or
// removing a row changes it, so a change to the order the pages rely on is made here on purpose.
constexpr uint64_t order_fingerprint() {
  uint64_t hash = 0xcbf29ce484222325;
  const auto mix = [&hash](char c) { hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3; };
  for (std::string_view name : kCommandNames) {
    for (char c : name)
      mix(c);
    mix('\n');
  }
  return hash;
}
static_assert(kCommandCount == 58);
static_assert(order_fingerprint() == 0xa45da2e2da16cb0b, "the rows keep their order");
static_assert(std::ranges::count(kCommandRuns, Runs::kAtOnce) == 29);

constexpr bool folders_known() {
  constexpr std::array<std::string_view, 8> kFolders = {
      "app", "auth", "patch", "mods", "launch", "game_settings", "online", "crash"};
  for (std::string_view folder : kCommandFolders)
    if (std::ranges::find(kFolders, folder) == kFolders.end())
      return false;
  return true;
}
static_assert(folders_known(), "every command is owned by the core or a subsystem's folder");

// Row numbers sorted by (name length, name), and where each length starts in that order.
struct NameIndex {
  std::array<uint8_t, kCommandCount> rows{};
  std::array<uint8_t, kLongestName + 2> first{};  // first[n]: first position of length n
};

constexpr NameIndex make_name_index() {
  NameIndex index;
  for (size_t i = 0; i < kCommandCount; ++i)
    index.rows[i] = static_cast<uint8_t>(i);
  std::ranges::sort(index.rows, [](uint8_t a, uint8_t b) {
    const auto& x = kCommandNames[a];
    const auto& y = kCommandNames[b];
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  size_t position = 0;
  for (size_t length = 0; length < index.first.size(); ++length) {
    while (position < kCommandCount && kCommandNames[index.rows[position]].size() < length)
      ++position;
    index.first[length] = static_cast<uint8_t>(position);
  }
  return index;
}

constexpr NameIndex kNameIndex = make_name_index();

constexpr bool names_fit() {
  for (size_t i = 0; i < kCommandCount; ++i) {
    const auto& name = kCommandNames[kNameIndex.rows[i]];
    if (name.size() < kShortestName || name.size() > kLongestName)
      return false;
    if (i > 0 && name == kCommandNames[kNameIndex.rows[i - 1]])
      return false;
  }
  return true;
}
static_assert(names_fit(), "command names are unique and 5 to 26 bytes long");

// Checks one parameter as the command's own body would read it.
template <class T>
bool check_param(const Arg<T>& param,
                 const framework::Invoke& call,
                 const CallArgs& args,
                 std::string& error) {
  if constexpr (kForeignArg<T>) {
    auto value = arg_value(args, param.key);
    if (!value)
      error = std::move(value.error());
    return value.has_value();
  } else {
    auto value = detail::read_param(param, call, args);
    if (!value)
      error = std::move(value.error());
    return value.has_value();
  }
}
template <class P>
bool check_param(const P& param,
                 const framework::Invoke& call,
                 const CallArgs& args,
                 std::string& error) {
  auto value = detail::read_param(param, call, args);
  if (!value)
    error = std::move(value.error());
  return value.has_value();
}

template <class Spec>
Handler not_implemented(const Spec& spec) {
  return [spec](const framework::Invoke& call) -> Result<framework::AnswerJson> {
    const CallArgs args = detail::call_args(call);
    std::string error;
    const bool read = std::apply(
        [&](const auto&... param) { return (check_param(param, call, args, error) && ...); },
        spec.params);
    if (!read)
      return fail(std::move(error));
    return fail(fmt::format("not implemented: {}", spec.name));
  };
}

}  // namespace

std::optional<size_t> find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName)
    return std::nullopt;
  for (size_t i = kNameIndex.first[name.size()]; i < kNameIndex.first[name.size() + 1]; ++i) {
    const std::string_view candidate = kCommandNames[kNameIndex.rows[i]];
    if (std::memcmp(candidate.data(), name.data(), name.size()) == 0)
      return kNameIndex.rows[i];
  }
  return std::nullopt;
}

namespace detail {

Result<framework::Channel> read_param(const Arg<framework::Channel>& param,
                                      const framework::Invoke& call,
                                      const CallArgs& args) {
  auto reference = read_arg<ProgressChannelRef>(args, param.key);
  if (!reference)
    return fail(std::move(reference.error()));
  auto channel = call.channel(fmt::format("__CHANNEL__:{}", reference->id));
  if (!channel)
    return fail(invalid_args(param.key, args.command, channel.error()));
  return channel;
}

std::string state_not_managed(std::string_view key, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
      "this command",
      key, command);
}

}  // namespace detail

CommandTable::CommandTable() {
  std::apply(
      [this](const auto&... spec) { ((handlers_[spec.index] = not_implemented(spec)), ...); },
      kCommands);
}

CommandTable& command_table() {
  static CommandTable table;
  return table;
}

}  // namespace qz::app

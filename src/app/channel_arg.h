// Release channels as the pages pass them, and where each channel's game lives.
//
// `ChannelArg` is read from a command's "channel" argument, as an object (every key optional,
// other keys ignored) or as an array of the fields in declared order (at most six). Texts are
// taken as sent: reading does not trim. The failure texts are the JSON reader's:
//   invalid type: <found>, expected a string | a boolean | struct ChannelArg
//   invalid length <n>, expected fewer elements in array
// wrapped by the dispatcher as "invalid args `channel` for command `<command>`: <text>".
//
// The public channel is the one whose path, trimmed of Unicode white space, is exactly
// "manifest.qzc"; the name does not count. A channel's key is its trimmed name, or its trimmed
// path when the name is empty: the per-channel flags and the sandbox health are stored under it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>

#include "base/invoke_args.h"
#include "base/json_record.h"
#include "base/result.h"

namespace qz::app {

struct PatcherState;

struct ChannelArg {
  std::string path;  // the manifest path; "manifest.qzc" marks the public channel
  std::string name;  // display name, and the channel's key
  bool noPatch = false;
  bool skipPatch = false;
  bool virtualize = false;
  bool sandbox = false;
  bool operator==(const ChannelArg&) const = default;
};

inline constexpr std::string_view kPublicManifest = "manifest.qzc";
inline constexpr std::string_view kPublicChannelName = "Public";
inline constexpr std::string_view kChannelKeyArg = "channel";

// The public channel as the launcher names it: "Public", "manifest.qzc", every switch off.
inline ChannelArg public_channel() {
  return ChannelArg{.path = std::string(kPublicManifest), .name = std::string(kPublicChannelName)};
}

// The argument "channel" of a call, or the text that rejects the call.
Result<ChannelArg> channel_arg_from_invoke(const CallArgs& call);

bool is_public_channel(const ChannelArg& channel);

// The trimmed name, else the trimmed path; a view into `channel`.
std::string_view channel_key(const ChannelArg& channel);

// `text` with every character that is not alphabetic (Unicode Alphabetic), numeric (Nd, Nl, No)
// or '-' replaced by one '_': as many characters as it had, never a path separator.
std::string sanitize_dir_name(std::string_view text);

// The channel's game directory: the game directory of `patcher` for the public channel, else
// "Quor-" and the sanitised name (the sanitised path when the name gives nothing but '_') in
// the channels base directory. Touches nothing on disk.
std::filesystem::path channel_game_dir(const PatcherState& patcher, const ChannelArg& channel);

}  // namespace qz::app

template <>
struct qz::json::Record<qz::app::ChannelArg> {
  using ChannelArg = qz::app::ChannelArg;
  static constexpr std::string_view name = "ChannelArg";
  static constexpr auto fields = std::tuple(field("path", &ChannelArg::path),
                                            field("name", &ChannelArg::name),
                                            field("noPatch", &ChannelArg::noPatch),
                                            field("skipPatch", &ChannelArg::skipPatch),
                                            field("virtualize", &ChannelArg::virtualize),
                                            field("sandbox", &ChannelArg::sandbox));
};

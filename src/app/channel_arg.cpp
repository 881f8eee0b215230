/*
 * Reads a command's channel argument and derives from it the channel's identity, key and game
 * directory. Comparisons and keys use trimmed text, while folder names are built from the text as
 * sent.
 */
#include "app/channel_arg.h"

#include "app/patcher_state.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace qz::app {

Result<ChannelArg> channel_arg_from_invoke(const CallArgs& call) {
  return read_arg<ChannelArg>(call, kChannelKeyArg);
}

bool is_public_channel(const ChannelArg& channel) {
  return unicode::trim(channel.path) == kPublicManifest;
}

std::string_view channel_key(const ChannelArg& channel) {
  std::string_view name = unicode::trim(channel.name);
  return name.empty() ? unicode::trim(channel.path) : name;
}

std::string sanitize_dir_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const utf8::Scalar scalar = utf8::decode_at(text, pos);
    // A decoded U+FFFD is replaced like any other symbol, so undecodable bytes do not reach the
    // folder name.
    const bool keep = scalar.value != utf8::kReplacement &&
                      (scalar.value == U'-' || unicode::is_alphabetic(scalar.value) ||
                       unicode::is_numeric(scalar.value));
    if (keep)
      out.append(text.substr(pos, scalar.length));
    else
      out.push_back('_');
    pos += scalar.length;
  }
  return out;
}

namespace {

// Empty text counts as well, since nothing other than '_' is found in it.
bool only_underscores(std::string_view text) {
  return text.find_first_not_of('_') == std::string_view::npos;
}

}  // namespace

std::filesystem::path channel_game_dir(const PatcherState& patcher, const ChannelArg& channel) {
  if (is_public_channel(channel))
    return patcher.game_dir;
  std::string folder = sanitize_dir_name(channel.name);
  // Name "__" with path "dev/manifest.qzc" gives "Quor-dev_manifest_qzc". The path's result is not
  // checked again, so it may itself be empty or all underscores.
  if (only_underscores(folder))
    folder = sanitize_dir_name(channel.path);
  return patcher.channels_base_dir / ("Quor-" + folder);
}

}  // namespace qz::app

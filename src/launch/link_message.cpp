#include "launch/link_message.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace qz::launch {

namespace {

std::vector<uint8_t> with_text(uint16_t id, std::string_view text) {
  std::vector<uint8_t> out(sizeof(uint16_t) + le_text_size(text));
  LeWriter writer(out);
  writer.integer(id);
  writer.text(text);
  return out;
}

Result<uint8_t> decode_u8(LeReader& reader) {
  std::optional<uint8_t> value = reader.integer<uint8_t>();
  if (!value)
    return fail("unexpected end of payload");
  return *value;
}

Result<uint16_t> decode_u16(LeReader& reader) {
  std::optional<uint16_t> value = reader.integer<uint16_t>();
  if (!value)
    return fail("unexpected end of payload");
  return *value;
}

Result<bool> decode_bool(LeReader& reader) {
  Result<uint8_t> byte = decode_u8(reader);
  if (!byte)
    return fail(std::move(byte.error()));
  if (*byte > 1)
    return fail(fmt::format("invalid bool {}", *byte));
  return *byte == 1;
}

Result<PlayerState> decode_player_state(LeReader& reader) {
  PlayerState state;
  // Each field in order; the first that fails fails the record.
  auto field = [&reader](auto decode, auto& into) -> bool {
    auto value = decode(reader);
    if (!value)
      return false;
    into = std::move(*value);
    return true;
  };
  if (field(decode_u8, state.mode) && field(decode_u16, state.room) &&
      field(decode_u16, state.extra) && field(decode_bool, state.playing) &&
      field(decode_bool, state.in_room) && field(decode_u8, state.party_size) &&
      field(decode_option_string, state.mode_detail) &&
      field(decode_option_string, state.room_name) &&
      field(decode_option_string, state.status_text))
    return state;
  return fail("invalid player state");
}

}  // namespace

std::vector<uint8_t> encode_launcher_message(const LauncherMessage& message) {
  if (const auto* global = std::get_if<GlobalMessage>(&message))
    return with_text(kGlobalMessageId, global->text);
  if (const auto* token = std::get_if<LaunchToken>(&message))
    return with_text(kLaunchTokenId, token->token);
  std::vector<uint8_t> out(sizeof(uint16_t));
  LeWriter(out).integer(kTickId);
  return out;
}

Result<std::string> decode_len_bytes(LeReader& reader) {
  std::optional<uint64_t> count = reader.integer<uint64_t>();
  if (!count)
    return fail("unexpected end of payload");
  // take() compares the count with the bytes left, so no count can wrap a position.
  std::optional<std::span<const uint8_t>> bytes = reader.take(*count);
  if (!bytes)
    return fail(fmt::format("text of {} bytes with {} left", *count, reader.remaining()));
  std::string text(bytes->begin(), bytes->end());
  if (Result<void> valid = utf8::validate(text); !valid)
    return fail(std::move(valid.error()));
  return text;
}

Result<std::optional<std::string>> decode_option_string(LeReader& reader) {
  Result<uint8_t> tag = decode_u8(reader);
  if (!tag)
    return fail(std::move(tag.error()));
  if (*tag == 0)
    return std::optional<std::string>();
  if (*tag != 1)
    return fail(fmt::format("invalid option tag {}", *tag));
  Result<std::string> text = decode_len_bytes(reader);
  if (!text)
    return fail(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::optional<GameMessage> decode_game_message(std::span<const uint8_t> plaintext) {
  LeReader reader(plaintext);
  std::optional<uint16_t> id = reader.integer<uint16_t>();
  if (!id)
    return std::nullopt;
  switch (*id) {
    case 0x201:
    case 0x203:
      if (!decode_len_bytes(reader))
        return std::nullopt;
      return UnusedGameMessage{*id};
    case 0x202:
    case 0x204:
      return UnusedGameMessage{*id};
    case kPlayerStateId:
      if (Result<PlayerState> state = decode_player_state(reader))
        return std::move(*state);
      return std::nullopt;
    case kForgetVerificationId:
      if (Result<std::string> key = decode_len_bytes(reader))
        return ForgetVerification{std::move(*key)};
      return std::nullopt;
    case kOpenShimLogId:
      return OpenShimLog{};
    default:
      return std::nullopt;
  }
}

}  // namespace qz::launch

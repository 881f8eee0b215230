#include "game_link_end.h"

#include <algorithm>
#include <random>

#include "game_link_settings.h"

namespace qz_game {

namespace {

constexpr uint32_t kMaxBody = 8388608;

void put_u16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_text(Bytes& out, std::string_view text) {
  const uint64_t n = text.size();
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), text.begin(), text.end());
}

void put_option(Bytes& out, const std::optional<std::string>& text) {
  out.push_back(text ? 1 : 0);
  if (text)
    put_text(out, *text);
}

// Reads texts as the launcher writes them: a count, then that many bytes.
class Cursor {
 public:
  explicit Cursor(const Bytes& bytes) : bytes_(bytes) {}
  bool u16(uint16_t& v) {
    if (bytes_.size() - at_ < 2)
      return false;
    v = static_cast<uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
    at_ += 2;
    return true;
  }
  bool text(std::string& out) {
    if (bytes_.size() - at_ < 8)
      return false;
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i)
      n |= uint64_t{bytes_[at_ + i]} << (8 * i);
    at_ += 8;
    if (n > bytes_.size() - at_)
      return false;
    out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
               bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += static_cast<size_t>(n);
    return true;
  }

 private:
  const Bytes& bytes_;
  size_t at_ = 0;
};

template <size_t N>
Bytes unmask(const uint8_t (&masked)[N], const uint8_t (&pad)[N]) {
  Bytes out(N);
  for (size_t i = 0; i < N; ++i)
    out[i] = masked[i] ^ pad[i];
  return out;
}

Nonce random_nonce() {
  // std::random_device draws from the system's generator (getrandom natively, rand_s with mingw).
  std::random_device device;
  Nonce nonce;
  for (size_t i = 0; i < nonce.size(); i += 4) {
    const uint32_t v = device();
    for (size_t j = 0; j < 4; ++j)
      nonce[i + j] = static_cast<uint8_t>(v >> (8 * j));
  }
  return nonce;
}

}  // namespace

Key built_in_key_mask() {
  const Bytes mask =
      unmask(qz::game_link_settings::kKeyMaskMasked, qz::game_link_settings::kKeyMaskPad);
  Key key{};
  for (size_t i = 0; i < key.size() && i < mask.size(); ++i)
    key[i] = mask[i];
  return key;
}

std::string built_in_pipe_prefix() {
  const Bytes prefix =
      unmask(qz::game_link_settings::kPipePrefixMasked, qz::game_link_settings::kPipePrefixPad);
  return std::string(prefix.begin(), prefix.end());
}

std::optional<Bytes> bytes_from_hex(std::string_view hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0)
    return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = value(hex[i]);
    const int low = value(hex[i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    out.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return out;
}

std::string hex_of(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

Key derive_link_key(const Key& session_key, const Key& mask) {
  Key key;
  for (size_t i = 0; i < key.size(); ++i)
    key[i] = session_key[i] ^ mask[i];
  return key;
}

Bytes encode_player_state(const PlayerState& state) {
  Bytes out;
  put_u16(out, 0x205);
  out.push_back(state.mode);
  put_u16(out, state.room);
  put_u16(out, state.extra);
  out.push_back(state.playing ? 1 : 0);
  out.push_back(state.in_room ? 1 : 0);
  out.push_back(state.party_size);
  put_option(out, state.mode_detail);
  put_option(out, state.room_name);
  put_option(out, state.status_text);
  return out;
}

Bytes encode_forget_verification(std::string_view key) {
  Bytes out;
  put_u16(out, 0x206);
  put_text(out, key);
  return out;
}

Bytes encode_open_shim_log() {
  Bytes out;
  put_u16(out, 0x207);
  return out;
}

std::optional<Bytes> GameLinkEnd::open_sealed_hex(std::string_view text) const {
  if (text.size() < 25 || text[24] != ':')
    return std::nullopt;
  const std::optional<Bytes> nonce_bytes = bytes_from_hex(text.substr(0, 24));
  const std::optional<Bytes> sealed = bytes_from_hex(text.substr(25));
  if (!nonce_bytes || !sealed)
    return std::nullopt;
  Nonce nonce;
  for (size_t i = 0; i < nonce.size(); ++i)
    nonce[i] = (*nonce_bytes)[i];
  Bytes plaintext;
  if (!aead_open(key_, nonce, {}, *sealed, plaintext))
    return std::nullopt;
  return plaintext;
}

Bytes GameLinkEnd::seal_frame(const Bytes& plaintext) const {
  return seal_frame_with_nonce(random_nonce(), plaintext);
}

Bytes GameLinkEnd::seal_frame_with_nonce(const Nonce& nonce, const Bytes& plaintext) const {
  const Bytes sealed = aead_seal(key_, nonce, {}, plaintext);
  const size_t length = nonce.size() + sealed.size();
  Bytes frame(4 + length);
  for (size_t i = 0; i < 4; ++i)
    frame[i] = static_cast<uint8_t>(length >> (8 * (3 - i)));
  std::copy(nonce.begin(), nonce.end(), frame.begin() + 4);
  std::copy(sealed.begin(), sealed.end(),
            frame.begin() + 4 + static_cast<std::ptrdiff_t>(nonce.size()));
  return frame;
}

bool GameLinkEnd::take_frame() {
  if (pending_.size() < 4)
    return false;
  const uint32_t length = (uint32_t{pending_[0]} << 24) | (uint32_t{pending_[1]} << 16) |
                          (uint32_t{pending_[2]} << 8) | uint32_t{pending_[3]};
  if (length > kMaxBody) {
    error_ = "frame length " + std::to_string(length) + " above the limit";
    pending_.clear();
    return false;
  }
  if (pending_.size() - 4 < length)
    return false;
  body_.assign(pending_.begin() + 4, pending_.end());
  pending_.clear();
  return true;
}

std::optional<std::string> GameLinkEnd::finish() const {
  if (!pending_.empty())
    return std::string("stream ended inside a frame");
  return std::nullopt;
}

std::optional<LauncherMessage> GameLinkEnd::open_message(const Bytes& body) const {
  if (body.size() < 12)
    return std::nullopt;
  Nonce nonce;
  for (size_t i = 0; i < nonce.size(); ++i)
    nonce[i] = body[i];
  Bytes plaintext;
  if (!aead_open(key_, nonce, {}, Bytes(body.begin() + 12, body.end()), plaintext))
    return std::nullopt;
  return decode_launcher_message(plaintext);
}

std::optional<LauncherMessage> decode_launcher_message(const Bytes& plaintext) {
  Cursor cursor(plaintext);
  uint16_t id = 0;
  if (!cursor.u16(id))
    return std::nullopt;
  std::string text;
  switch (id) {
    case 0x103:
      return Tick{};
    case 0x102:
      if (!cursor.text(text))
        return std::nullopt;
      return GlobalMessage{text};
    case 0x106:
      if (!cursor.text(text))
        return std::nullopt;
      return LaunchToken{text};
    default:
      return OtherMessage{id};
  }
}

std::string describe_launcher_message(const std::optional<LauncherMessage>& message) {
  if (!message)
    return "discard";
  if (std::holds_alternative<Tick>(*message))
    return "message tick";
  if (const auto* global = std::get_if<GlobalMessage>(&*message))
    return "message global " + hex_of(Bytes(global->text.begin(), global->text.end()));
  if (const auto* token = std::get_if<LaunchToken>(&*message))
    return "message token " + hex_of(Bytes(token->token.begin(), token->token.end()));
  return "message other " + std::to_string(std::get<OtherMessage>(*message).id);
}

}  // namespace qz_game

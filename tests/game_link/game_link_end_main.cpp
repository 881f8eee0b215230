// The game's end of the game link as a program the tests drive line by line (so the same program
// runs natively and, built with mingw, under Wine). Bytes travel as hex; one answer line a command:
//   mask <64 hex>               use this key mask instead of the built-in one    -> ok
//   key <64 hex>                the session key, as the key variable carries it  -> ok
//   open_hex <sealed text>      a sealed environment value                       -> plain <hex> |
//   fail read <hex>                  bytes of the launcher's stream: one line a frame,
//                               message tick | message global <hex> | message token <hex> |
//                               message other <id> | discard, then error <why> | done
//   end                         the launcher's stream ended                      -> done | error
//   <why> seal <hex>                  a frame of this plaintext, random nonce          -> frame
//   <hex> seal_nonce <24 hex> <hex>   the same with this nonce                         -> frame
//   <hex> player <mode> <room> <extra> <playing> <in_room> <party> <detail> <room_name> <status>
//                               a PlayerState frame; a text is "-" (absent) or "=<hex>"
//   forget <hex>                a ForgetVerification frame                       -> frame <hex>
//   open_log                    an OpenShimLog frame                             -> frame <hex>
//   raw <hex>                   these bytes as they are, unframed, unsealed      -> bytes <hex>
//   prefix                      the built-in pipe-name prefix                    -> prefix <hex>
//   selftest                    the cipher on RFC 8439's vectors                 -> ok | fail
// A line it cannot read gets "error <why>".
#include <string>
#include <vector>

#include "game_link_end.h"
#include "line_driver.h"
#include "rfc8439_vectors.h"

namespace {

using namespace qz_game;

std::optional<std::optional<std::string>> option_text(const std::string& word) {
  if (word == "-")
    return std::optional<std::string>();
  if (word.empty() || word[0] != '=')
    return std::nullopt;
  const std::optional<Bytes> bytes = bytes_from_hex(word.substr(1));
  if (!bytes)
    return std::nullopt;
  return std::optional<std::string>(std::string(bytes->begin(), bytes->end()));
}

class Session {
 public:
  std::string run(const std::vector<std::string>& words) {
    const std::string& command = words[0];
    if (command == "mask" && words.size() == 2) {
      const std::optional<Key> mask = key_from_hex(words[1]);
      if (!mask)
        return "error mask is not 64 hex digits";
      mask_ = *mask;
      return "ok";
    }
    if (command == "key" && words.size() == 2) {
      const std::optional<Key> session = key_from_hex(words[1]);
      if (!session)
        return "error key is not 64 hex digits";
      link_.emplace(derive_link_key(*session, mask_));
      return "ok";
    }
    if (command == "selftest")
      return rfc8439_vectors_pass() ? "ok" : "fail";
    if (command == "prefix") {
      const std::string prefix = built_in_pipe_prefix();
      return "prefix " + hex_of(Bytes(prefix.begin(), prefix.end()));
    }
    if (command == "raw" && words.size() == 2) {
      const std::optional<Bytes> bytes = bytes_from_hex(words[1]);
      return bytes ? "bytes " + hex_of(*bytes) : "error not hex";
    }
    if (!link_)
      return "error no key yet";
    if (command == "open_hex" && words.size() == 2) {
      const std::optional<Bytes> plain = link_->open_sealed_hex(words[1]);
      return plain ? "plain " + hex_of(*plain) : "fail";
    }
    if (command == "read" && words.size() == 2) {
      const std::optional<Bytes> bytes = bytes_from_hex(words[1]);
      if (!bytes)
        return "error not hex";
      std::string out;
      const std::optional<std::string> error =
          link_->feed(*bytes, [&out](const std::optional<LauncherMessage>& m) {
            out += describe_launcher_message(m) + "\n";
          });
      return out + (error ? "error " + *error : "done");
    }
    if (command == "end") {
      const std::optional<std::string> error = link_->finish();
      return error ? "error " + *error : "done";
    }
    if (command == "seal" && words.size() == 2) {
      const std::optional<Bytes> plaintext = bytes_from_hex(words[1]);
      return plaintext ? "frame " + hex_of(link_->seal_frame(*plaintext)) : "error not hex";
    }
    if (command == "seal_nonce" && words.size() == 3) {
      const std::optional<Bytes> nonce_bytes = bytes_from_hex(words[1]);
      const std::optional<Bytes> plaintext = bytes_from_hex(words[2]);
      if (!nonce_bytes || nonce_bytes->size() != 12 || !plaintext)
        return "error not a nonce and hex";
      Nonce nonce;
      for (size_t i = 0; i < nonce.size(); ++i)
        nonce[i] = (*nonce_bytes)[i];
      return "frame " + hex_of(link_->seal_frame_with_nonce(nonce, *plaintext));
    }
    if (command == "player" && words.size() == 10) {
      PlayerState state;
      std::optional<std::optional<std::string>> texts[3];
      try {
        state.mode = static_cast<uint8_t>(std::stoul(words[1]));
        state.room = static_cast<uint16_t>(std::stoul(words[2]));
        state.extra = static_cast<uint16_t>(std::stoul(words[3]));
        state.playing = words[4] == "1";
        state.in_room = words[5] == "1";
        state.party_size = static_cast<uint8_t>(std::stoul(words[6]));
      } catch (const std::exception&) {
        return "error not a number";
      }
      for (int i = 0; i < 3; ++i) {
        texts[i] = option_text(words[7 + i]);
        if (!texts[i])
          return "error a text is - or =<hex>";
      }
      state.mode_detail = *texts[0];
      state.room_name = *texts[1];
      state.status_text = *texts[2];
      return "frame " + hex_of(link_->seal_frame(encode_player_state(state)));
    }
    if (command == "forget" && words.size() == 2) {
      const std::optional<Bytes> key = bytes_from_hex(words[1]);
      if (!key)
        return "error not hex";
      return "frame " + hex_of(link_->seal_frame(
                            encode_forget_verification(std::string(key->begin(), key->end()))));
    }
    if (command == "open_log")
      return "frame " + hex_of(link_->seal_frame(encode_open_shim_log()));
    return "error unknown command " + command;
  }

 private:
  Key mask_ = built_in_key_mask();
  std::optional<GameLinkEnd> link_;
};

}  // namespace

int main() {
  Session session;
  return qz_game::serve_lines(session);
}

#include "rfc8439_vectors.h"

#include <optional>

#include "game_link_end.h"

namespace qz_game {

const std::vector<AeadVector>& rfc8439_aead_vectors() {
  static const std::vector<AeadVector> vectors = {
      {
          "section 2.8.2",
          "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
          "070000004041424344454647",
          "50515253c0c1c2c3c4c5c6c7",
          "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
          "future, sunscreen would be it.",
          "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb"
          "69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad6"
          "75945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
          "1ae10b594f09e26a7e902ecbd0600691",
      },
      {
          "appendix A.5",
          "1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0",
          "000000000102030405060708",
          "f33388860000000000004e91",
          "Internet-Drafts are draft documents valid for a maximum of six months and may be "
          "updated, replaced, or obsoleted by other documents at any time. It is inappropriate to "
          "use Internet-Drafts as reference material or to cite them other than as /"
          "\xe2\x80\x9c"
          "work in progress./"
          "\xe2\x80\x9d",
          "64a0861575861af460f062c79be643bd5e805cfd345cf389f108670ac76c8cb24c6cfc18755d43eea09ee9"
          "4e382d26b0bdb7b73c321b0100d4f03b7f355894cf332f830e710b97ce98c8a84abd0b948114ad176e008d"
          "33bd60f982b1ff37c8559797a06ef4f0ef61c186324e2b3506383606907b6a7c02b0f9f6157b53c867e4b9"
          "166c767b804d46a59b5216cde7a4e99040c5a40433225ee282a1b0a06c523eaf4534d7f83fa1155b004771"
          "8cbc546a0d072b04b3564eea1b422273f548271a0bb2316053fa76991955ebd63159434ecebb4e466dae5a"
          "1073a6727627097a1049e617d91d361094fa68f0ff77987130305beaba2eda04df997b714d6c6f2c29a6ad"
          "5cb4022b02709b"
          "eead9d67890cbb22392336fea1851f38",
      },
  };
  return vectors;
}

const PolyVector& rfc8439_poly1305_vector() {
  static const PolyVector vector = {
      "85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b",
      "Cryptographic Forum Research Group",
      "a8061dc1305136c6c22b8baf0c0127a9",
  };
  return vector;
}

namespace {

template <size_t N>
std::array<uint8_t, N> fixed(const std::string& hex) {
  const Bytes bytes = bytes_from_hex(hex).value_or(Bytes{});
  std::array<uint8_t, N> out{};
  for (size_t i = 0; i < N && i < bytes.size(); ++i)
    out[i] = bytes[i];
  return out;
}

}  // namespace

bool rfc8439_vectors_pass() {
  for (const AeadVector& v : rfc8439_aead_vectors()) {
    const Key key = fixed<32>(v.key);
    const Nonce nonce = fixed<12>(v.nonce);
    const Bytes aad = bytes_from_hex(v.aad).value_or(Bytes{});
    const Bytes plaintext(v.plaintext.begin(), v.plaintext.end());
    if (hex_of(aead_seal(key, nonce, aad, plaintext)) != v.sealed)
      return false;
    Bytes opened;
    if (!aead_open(key, nonce, aad, bytes_from_hex(v.sealed).value_or(Bytes{}), opened) ||
        opened != plaintext)
      return false;
  }
  const PolyVector& p = rfc8439_poly1305_vector();
  const Tag tag = poly1305(fixed<32>(p.key), Bytes(p.message.begin(), p.message.end()));
  return hex_of(Bytes(tag.begin(), tag.end())) == p.tag;
}

}  // namespace qz_game

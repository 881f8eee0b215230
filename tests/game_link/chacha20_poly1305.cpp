#include "chacha20_poly1305.h"

namespace qz_game {

namespace {

uint32_t load32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t rotl(uint32_t v, int n) {
  return (v << n) | (v >> (32 - n));
}

void quarter_round(uint32_t* s, int a, int b, int c, int d) {
  s[a] += s[b];
  s[d] = rotl(s[d] ^ s[a], 16);
  s[c] += s[d];
  s[b] = rotl(s[b] ^ s[c], 12);
  s[a] += s[b];
  s[d] = rotl(s[d] ^ s[a], 8);
  s[c] += s[d];
  s[b] = rotl(s[b] ^ s[c], 7);
}

// One 64-byte block of keystream (section 2.3).
std::array<uint8_t, 64> chacha20_block(const Key& key, uint32_t counter, const Nonce& nonce) {
  uint32_t state[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i)
    state[4 + i] = load32(key.data() + 4 * i);
  state[12] = counter;
  for (int i = 0; i < 3; ++i)
    state[13 + i] = load32(nonce.data() + 4 * i);
  uint32_t work[16];
  for (int i = 0; i < 16; ++i)
    work[i] = state[i];
  for (int round = 0; round < 10; ++round) {
    quarter_round(work, 0, 4, 8, 12);
    quarter_round(work, 1, 5, 9, 13);
    quarter_round(work, 2, 6, 10, 14);
    quarter_round(work, 3, 7, 11, 15);
    quarter_round(work, 0, 5, 10, 15);
    quarter_round(work, 1, 6, 11, 12);
    quarter_round(work, 2, 7, 8, 13);
    quarter_round(work, 3, 4, 9, 14);
  }
  std::array<uint8_t, 64> out;
  for (int i = 0; i < 16; ++i)
    store32(out.data() + 4 * i, work[i] + state[i]);
  return out;
}

// Poly1305 in five 26-bit limbs, so every product fits in 64 bits.
class Poly1305 {
 public:
  explicit Poly1305(const std::array<uint8_t, 32>& key) {
    const uint8_t* k = key.data();
    r_[0] = load32(k + 0) & 0x3ffffff;
    r_[1] = (load32(k + 3) >> 2) & 0x3ffff03;
    r_[2] = (load32(k + 6) >> 4) & 0x3ffc0ff;
    r_[3] = (load32(k + 9) >> 6) & 0x3f03fff;
    r_[4] = (load32(k + 12) >> 8) & 0x00fffff;
    for (int i = 0; i < 4; ++i)
      pad_[i] = load32(k + 16 + 4 * i);
  }

  // Absorbs 16 bytes; `high_bit` is the 2^128 bit of a full block, or 0 for a last short block
  // already padded with its 1 byte.
  void block(const uint8_t* m, uint32_t high_bit) {
    const uint64_t r0 = r_[0], r1 = r_[1], r2 = r_[2], r3 = r_[3], r4 = r_[4];
    const uint64_t s1 = r1 * 5, s2 = r2 * 5, s3 = r3 * 5, s4 = r4 * 5;
    uint64_t h0 = h_[0] + (load32(m + 0) & 0x3ffffff);
    uint64_t h1 = h_[1] + ((load32(m + 3) >> 2) & 0x3ffffff);
    uint64_t h2 = h_[2] + ((load32(m + 6) >> 4) & 0x3ffffff);
    uint64_t h3 = h_[3] + ((load32(m + 9) >> 6) & 0x3ffffff);
    uint64_t h4 = h_[4] + ((load32(m + 12) >> 8) | high_bit);
    uint64_t d0 = h0 * r0 + h1 * s4 + h2 * s3 + h3 * s2 + h4 * s1;
    uint64_t d1 = h0 * r1 + h1 * r0 + h2 * s4 + h3 * s3 + h4 * s2;
    uint64_t d2 = h0 * r2 + h1 * r1 + h2 * r0 + h3 * s4 + h4 * s3;
    uint64_t d3 = h0 * r3 + h1 * r2 + h2 * r1 + h3 * r0 + h4 * s4;
    uint64_t d4 = h0 * r4 + h1 * r3 + h2 * r2 + h3 * r1 + h4 * r0;
    uint64_t c = d0 >> 26;
    h_[0] = static_cast<uint32_t>(d0) & 0x3ffffff;
    d1 += c;
    c = d1 >> 26;
    h_[1] = static_cast<uint32_t>(d1) & 0x3ffffff;
    d2 += c;
    c = d2 >> 26;
    h_[2] = static_cast<uint32_t>(d2) & 0x3ffffff;
    d3 += c;
    c = d3 >> 26;
    h_[3] = static_cast<uint32_t>(d3) & 0x3ffffff;
    d4 += c;
    c = d4 >> 26;
    h_[4] = static_cast<uint32_t>(d4) & 0x3ffffff;
    h_[0] += static_cast<uint32_t>(c * 5);
    h_[1] += h_[0] >> 26;
    h_[0] &= 0x3ffffff;
  }

  void update(const Bytes& message) {
    size_t at = 0;
    for (; at + 16 <= message.size(); at += 16)
      block(message.data() + at, 1u << 24);
    if (at < message.size()) {
      uint8_t last[16] = {};
      for (size_t i = 0; at + i < message.size(); ++i)
        last[i] = message[at + i];
      last[message.size() - at] = 1;
      block(last, 0);
    }
  }

  Tag finish() {
    uint32_t h0 = h_[0], h1 = h_[1], h2 = h_[2], h3 = h_[3], h4 = h_[4];
    uint32_t c = h1 >> 26;
    h1 &= 0x3ffffff;
    h2 += c;
    c = h2 >> 26;
    h2 &= 0x3ffffff;
    h3 += c;
    c = h3 >> 26;
    h3 &= 0x3ffffff;
    h4 += c;
    c = h4 >> 26;
    h4 &= 0x3ffffff;
    h0 += c * 5;
    c = h0 >> 26;
    h0 &= 0x3ffffff;
    h1 += c;
    // g = h + 5 - 2^130; keep h when g is negative.
    uint32_t g0 = h0 + 5;
    c = g0 >> 26;
    g0 &= 0x3ffffff;
    uint32_t g1 = h1 + c;
    c = g1 >> 26;
    g1 &= 0x3ffffff;
    uint32_t g2 = h2 + c;
    c = g2 >> 26;
    g2 &= 0x3ffffff;
    uint32_t g3 = h3 + c;
    c = g3 >> 26;
    g3 &= 0x3ffffff;
    uint32_t g4 = h4 + c - (1u << 26);
    uint32_t keep_g = (g4 >> 31) - 1;  // all ones when g >= 0
    h0 = (h0 & ~keep_g) | (g0 & keep_g);
    h1 = (h1 & ~keep_g) | (g1 & keep_g);
    h2 = (h2 & ~keep_g) | (g2 & keep_g);
    h3 = (h3 & ~keep_g) | (g3 & keep_g);
    h4 = (h4 & ~keep_g) | (g4 & keep_g);
    // h mod 2^128, plus the pad.
    const uint32_t w0 = h0 | (h1 << 26);
    const uint32_t w1 = (h1 >> 6) | (h2 << 20);
    const uint32_t w2 = (h2 >> 12) | (h3 << 14);
    const uint32_t w3 = (h3 >> 18) | (h4 << 8);
    Tag tag;
    uint64_t f = uint64_t{w0} + pad_[0];
    store32(tag.data(), static_cast<uint32_t>(f));
    f = uint64_t{w1} + pad_[1] + (f >> 32);
    store32(tag.data() + 4, static_cast<uint32_t>(f));
    f = uint64_t{w2} + pad_[2] + (f >> 32);
    store32(tag.data() + 8, static_cast<uint32_t>(f));
    f = uint64_t{w3} + pad_[3] + (f >> 32);
    store32(tag.data() + 12, static_cast<uint32_t>(f));
    return tag;
  }

 private:
  uint32_t r_[5];
  uint32_t h_[5] = {};
  uint32_t pad_[4];
};

void append_padded(Bytes& out, const Bytes& data) {
  out.insert(out.end(), data.begin(), data.end());
  out.resize(out.size() + (16 - data.size() % 16) % 16, 0);
}

void append_u64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Tag aead_tag(const Key& key, const Nonce& nonce, const Bytes& aad, const Bytes& ciphertext) {
  const std::array<uint8_t, 64> block0 = chacha20_block(key, 0, nonce);
  std::array<uint8_t, 32> one_time_key;
  for (size_t i = 0; i < 32; ++i)
    one_time_key[i] = block0[i];
  Bytes mac_data;
  append_padded(mac_data, aad);
  append_padded(mac_data, ciphertext);
  append_u64(mac_data, aad.size());
  append_u64(mac_data, ciphertext.size());
  return poly1305(one_time_key, mac_data);
}

}  // namespace

Bytes chacha20_xor(const Key& key, uint32_t counter, const Nonce& nonce, const Bytes& data) {
  Bytes out(data.size());
  for (size_t at = 0; at < data.size(); at += 64, ++counter) {
    const std::array<uint8_t, 64> stream = chacha20_block(key, counter, nonce);
    for (size_t i = 0; i < 64 && at + i < data.size(); ++i)
      out[at + i] = data[at + i] ^ stream[i];
  }
  return out;
}

Tag poly1305(const std::array<uint8_t, 32>& one_time_key, const Bytes& message) {
  Poly1305 mac(one_time_key);
  mac.update(message);
  return mac.finish();
}

Bytes aead_seal(const Key& key, const Nonce& nonce, const Bytes& aad, const Bytes& plaintext) {
  Bytes out = chacha20_xor(key, 1, nonce, plaintext);
  const Tag tag = aead_tag(key, nonce, aad, out);
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

bool aead_open(const Key& key,
               const Nonce& nonce,
               const Bytes& aad,
               const Bytes& sealed,
               Bytes& plaintext) {
  plaintext.clear();
  if (sealed.size() < 16)
    return false;
  const Bytes ciphertext(sealed.begin(), sealed.end() - 16);
  const Tag expected = aead_tag(key, nonce, aad, ciphertext);
  uint8_t difference = 0;
  for (size_t i = 0; i < 16; ++i)
    difference |= static_cast<uint8_t>(expected[i] ^ sealed[ciphertext.size() + i]);
  if (difference != 0)
    return false;
  plaintext = chacha20_xor(key, 1, nonce, ciphertext);
  return true;
}

}  // namespace qz_game

/*
 * Keeps a value as two byte arrays whose XOR is the plain text. The value is put together when it
 * is revealed, written straight into the buffer of the object that will wipe it.
 */
#include "base/scrambled.h"

#include "base/random.h"

namespace qz {

Scrambled::Scrambled(const ScrambledData& data)
    : masked_(data.masked.begin(), data.masked.end()), pad_(data.pad.begin(), data.pad.end()) {
  pad_.resize(masked_.size());  // a generated header always gives both at one length
}

Scrambled Scrambled::of(std::string_view plain) {
  Scrambled out;
  out.pad_.resize(plain.size());
  fill_random(out.pad_);
  out.masked_.resize(plain.size());
  for (size_t i = 0; i < plain.size(); ++i)
    out.masked_[i] = static_cast<uint8_t>(plain[i]) ^ out.pad_[i];
  return out;
}

// `out` must hold at least size() bytes; reveal and reveal_key pass exactly that many.
void Scrambled::unmask(std::span<uint8_t> out) const {
  for (size_t i = 0; i < masked_.size(); ++i)
    out[i] = masked_[i] ^ pad_[i];
}

SecretText Scrambled::reveal() const {
  return SecretText(masked_.size(), [this](std::span<char> out) {
    unmask({reinterpret_cast<uint8_t*>(out.data()), out.size()});
  });
}

}  // namespace qz

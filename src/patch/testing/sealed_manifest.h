// For the patch engine's tests: a channel manifest sealed the way the service sends it, under the
// key this launcher was built with. The plaintext is the map {"version", "files"}, each file a
// text (a plain hash) or a map {"k", "o", "e"}, in MessagePack's shortest forms.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/aead.h"
#include "base/random.h"
#include "gamefiles/manifest.h"

namespace qz::patch::testing {

namespace detail {

inline void put_be(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void put_str(std::vector<uint8_t>& out, std::string_view text) {
  if (text.size() < 32) {
    out.push_back(static_cast<uint8_t>(0xa0 | text.size()));
  } else if (text.size() < 0x100) {
    out.push_back(0xd9);
    put_be(out, text.size(), 1);
  } else if (text.size() < 0x10000) {
    out.push_back(0xda);
    put_be(out, text.size(), 2);
  } else {
    out.push_back(0xdb);
    put_be(out, text.size(), 4);
  }
  out.insert(out.end(), text.begin(), text.end());
}

inline void put_map_head(std::vector<uint8_t>& out, size_t entries) {
  if (entries < 16) {
    out.push_back(static_cast<uint8_t>(0x80 | entries));
  } else if (entries < 0x10000) {
    out.push_back(0xde);
    put_be(out, entries, 2);
  } else {
    out.push_back(0xdf);
    put_be(out, entries, 4);
  }
}

}  // namespace detail

// The MessagePack plaintext of `manifest`.
inline std::vector<uint8_t> manifest_plaintext(const gamefiles::RawManifest& manifest) {
  std::vector<uint8_t> out;
  detail::put_map_head(out, 2);
  detail::put_str(out, "version");
  out.push_back(0xce);
  detail::put_be(out, manifest.version, 4);
  detail::put_str(out, "files");
  detail::put_map_head(out, manifest.files.size());
  for (const auto& [path, entry] : manifest.files) {
    detail::put_str(out, path);
    if (const auto* plain = std::get_if<gamefiles::RawEntry::Plain>(&entry.value)) {
      detail::put_str(out, plain->hash);
      continue;
    }
    const auto& encrypted = std::get<gamefiles::RawEntry::Encrypted>(entry.value);
    detail::put_map_head(out, 3);
    detail::put_str(out, "k");
    detail::put_str(out, encrypted.k);
    detail::put_str(out, "o");
    detail::put_str(out, encrypted.o);
    detail::put_str(out, "e");
    detail::put_str(out, encrypted.e);
  }
  return out;
}

// `plaintext` as downloaded: a fresh nonce, the ciphertext and the tag under the built-in key.
inline std::vector<uint8_t> seal_manifest_bytes(std::span<const uint8_t> plaintext) {
  std::optional<AeadKey> key = gamefiles::built_in_manifest_key().reveal_key<32>();
  if (!key)
    throw std::runtime_error("the built-in manifest key is not 32 bytes");
  std::array<uint8_t, kAeadNonceSize> nonce{};
  fill_random(nonce);
  std::vector<uint8_t> out(nonce.begin(), nonce.end());
  out.resize(kAeadNonceSize + plaintext.size());
  Result<AeadTag> tag =
      aead_seal(*key, nonce, {}, plaintext, std::span(out).subspan(kAeadNonceSize));
  if (!tag)
    throw std::runtime_error(tag.error());
  out.insert(out.end(), tag->begin(), tag->end());
  return out;
}

inline std::vector<uint8_t> seal_manifest(const gamefiles::RawManifest& manifest) {
  return seal_manifest_bytes(manifest_plaintext(manifest));
}

}  // namespace qz::patch::testing

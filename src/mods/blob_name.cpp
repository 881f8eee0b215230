#include "mods/blob_name.h"

#include <algorithm>

#include "base/hex.h"

namespace qz::mods {

std::optional<Sha1Digest> digest_of_name(std::string_view name) {
  Sha1Digest digest;
  if (name.size() != 2 * digest.size())
    return std::nullopt;
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = hex_digit_value(name[2 * i]);
    const int low = hex_digit_value(name[2 * i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return digest;
}

bool is_blob_name(std::string_view name) {
  return name.size() == 40 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace qz::mods

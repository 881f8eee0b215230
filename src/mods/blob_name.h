// Blob names as digests: the vault names each file by the SHA-1 of its content, written as 40
// hex digits. Sets of referenced blobs hold the 20 bytes, never the text.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "base/hash.h"

namespace qz::mods {

// The digest that a name of exactly 40 hex digits stands for (either case: "AB..." and "ab..."
// are one blob), or nullopt for any other name.
std::optional<Sha1Digest> digest_of_name(std::string_view name);

// Whether `name` is a blob name as the launcher writes them: 40 lower-case hex digits.
bool is_blob_name(std::string_view name);

// Hashing for sets of digests, over all 20 bytes: names come from the service and need not be
// real SHA-1 values whose every byte is evenly spread.
struct DigestHash {
  size_t operator()(const Sha1Digest& digest) const {
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  }
};

}  // namespace qz::mods

// Feeds arbitrary bytes to the manifest plaintext reader. Beyond memory safety: an accepted
// manifest, written out again as plain MessagePack (str keys, 32-bit lengths), reads back to the
// same manifest, and split_manifest either refuses it with "Invalid manifest: " or keeps every
// path, with an encrypted entry for each Encrypted one.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "gamefiles/manifest.h"
#include "gamefiles/manifest_split.h"

namespace {

namespace gf = qz::gamefiles;

void require(bool condition) {
  if (!condition)
    std::abort();
}

void put32(std::vector<uint8_t>& out, uint8_t head, uint32_t value) {
  out.push_back(head);
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(value >> shift));
}

void put_str(std::vector<uint8_t>& out, std::string_view text) {
  put32(out, 0xdb, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

std::vector<uint8_t> write(const gf::RawManifest& manifest) {
  std::vector<uint8_t> out = {0x82};
  put_str(out, "version");
  put32(out, 0xce, manifest.version);
  put_str(out, "files");
  put32(out, 0xdf, static_cast<uint32_t>(manifest.files.size()));
  for (const auto& [path, entry] : manifest.files) {
    put_str(out, path);
    if (const auto* plain = std::get_if<gf::RawEntry::Plain>(&entry.value)) {
      put_str(out, plain->hash);
    } else {
      const auto& encrypted = std::get<gf::RawEntry::Encrypted>(entry.value);
      out.push_back(0x83);
      for (auto [key, value] : {std::pair<std::string_view, std::string_view>{"e", encrypted.e},
                                {"o", encrypted.o},
                                {"k", encrypted.k}}) {
        put_str(out, key);
        put_str(out, value);
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::Result<gf::RawManifest> read = gf::read_manifest_plaintext({data, size});
  if (!read)
    return 0;
  qz::Result<gf::RawManifest> again = gf::read_manifest_plaintext(write(*read));
  require(again && *again == *read);

  size_t encrypted = 0;
  for (const auto& [path, entry] : read->files)
    encrypted += std::holds_alternative<gf::RawEntry::Encrypted>(entry.value) ? 1 : 0;
  qz::Result<gf::SplitManifest> split = gf::split_manifest(*read);
  if (!split) {
    require(split.error().starts_with("Invalid manifest: "));
  } else {
    require(split->version == read->version);
    require(split->own_hashes.size() == read->files.size());
    require(split->encrypted_entries.size() == encrypted);
  }
  return 0;
}

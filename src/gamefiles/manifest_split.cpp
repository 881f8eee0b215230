#include "gamefiles/manifest_split.h"

#include <utility>
#include <variant>

#include "gamefiles/names.h"
#include "gamefiles/vault.h"

namespace qz::gamefiles {

namespace {

Result<void> check_entry(const std::string& path, const RawEntry& entry) {
  if (Result<std::string> disk = manifest_disk_path(path); !disk)
    return fail(std::move(disk.error()));
  const auto* plain = std::get_if<RawEntry::Plain>(&entry.value);
  return check_blob_name(plain != nullptr ? plain->hash
                                          : std::get<RawEntry::Encrypted>(entry.value).e);
}

}  // namespace

Result<SplitManifest> split_manifest(RawManifest manifest) {
  for (const auto& [path, entry] : manifest.files) {
    if (Result<void> ok = check_entry(path, entry); !ok)
      return fail("Invalid manifest: " + ok.error());
  }
  SplitManifest out;
  out.version = manifest.version;
  for (auto& [path, entry] : manifest.files) {
    if (auto* plain = std::get_if<RawEntry::Plain>(&entry.value)) {
      out.own_hashes.emplace_hint(out.own_hashes.end(), path, std::move(plain->hash));
    } else {
      auto& encrypted = std::get<RawEntry::Encrypted>(entry.value);
      out.own_hashes.emplace_hint(out.own_hashes.end(), path, std::move(encrypted.o));
      out.encrypted_entries.emplace_hint(
          out.encrypted_entries.end(), path,
          EncryptedBlob{.encrypted_name = std::move(encrypted.e), .key = std::move(encrypted.k)});
    }
  }
  return out;
}

}  // namespace qz::gamefiles

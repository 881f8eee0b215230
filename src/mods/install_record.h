// Install records: for each mod installed or updated from the catalog, the hash of the archive
// that was saved, so a patch run can tell an outdated archive (the catalog's hash changed) from
// one the player replaced or edited (the file's hash no longer matches the record).
//
// A record is sealed in the mods partition under "catalog/" and the stem lower-cased with the
// Unicode mapping; its plaintext is exactly {"sha256":"<hex>"}. Reading is strict: unknown
// members are skipped, a repeated member or trailing characters make the record unreadable.
// Disabling or renaming an archive keeps its record.
//
// Threads: each call touches one key of the store, which serialises its own access.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/sealed_partition.h"
#include "base/json_record.h"

namespace qz::mods {

struct InstallRecord {
  std::string sha256;
};

// "catalog/" + the stem's Unicode lower-case form.
std::string install_record_key(std::string_view stem);

// Stores the record, replacing an earlier one. A failure to seal or store is dropped: the archive
// then stays installed without a record, which only means the patch run will not update it.
void put_install_record(const app::SealedPartition& mods,
                        std::string_view stem,
                        std::string_view sha256);

// The record, or none when it is absent, cannot be read or opened, or does not read as a record.
std::optional<InstallRecord> get_install_record(const app::SealedPartition& mods,
                                                std::string_view stem);

// Removes the record; a store failure is dropped.
void remove_install_record(const app::SealedPartition& mods, std::string_view stem);

}  // namespace qz::mods

template <>
struct qz::json::Record<qz::mods::InstallRecord> {
  static constexpr std::string_view name = "InstallRecord";
  static constexpr auto fields =
      std::tuple(field("sha256", &qz::mods::InstallRecord::sha256, Absent::kRequired));
};

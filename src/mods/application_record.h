// The application record of a mod archive: the archive's override table, kept so that a later
// patch run spares the archive's reading, decoding and hashing while the archive, the manifest's
// path list and the blobs are unchanged. The patch run makes the two calls around
// apply_mod_archive: read_application_record first (with the archive's sha1_file_hex), then, when
// nothing usable was there and the archive applied, store_application_record.
//
// One record per archive content, in the sealed partition "mods", under the archive's SHA-1 as
// 40 lower-case hex digits; never deleted. Plaintext, compact JSON:
//   {"paths":"<ManifestPathIndex::paths_digest>","overrides":{"<manifest path>":"<blob>",...}}
// A table depends on which manifest paths a mod may name, so a record made against another path
// list is not used.
//
// Threads: none of its own; each call touches one key and the vault's entries.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/sealed_partition.h"
#include "base/result.h"
#include "mods/mod_apply.h"

namespace qz::mods {

// The table in a record's plaintext, when it reads strictly as the object above (one JSON value,
// then only white space; no member twice; unknown members ignored), its "paths" is
// `paths_digest` and every blob name passes the vault's rule (gamefiles::check_blob_name).
// Otherwise nullopt. Looks at nothing but the bytes.
std::optional<ModOverrides> parse_application_record(std::span<const uint8_t> plaintext,
                                                     std::string_view paths_digest);

// The table of the record under `archive_sha1`, when it is usable: it exists, opens, parses as
// parse_application_record says, and each of its blob names is an entry of the vault (its
// metadata can be read through the file layer, nothing followed). Otherwise nullopt, and the
// archive is to be applied again; a store failure counts as no record.
std::optional<ModOverrides> read_application_record(const app::SealedPartition& mods,
                                                    std::string_view archive_sha1,
                                                    std::string_view paths_digest,
                                                    const std::filesystem::path& vault_dir);

// The plaintext of a record of `table` made against `paths_digest`, as above. Fails with "a mod
// override path is not UTF-8" (a manifest path that JSON cannot carry as it is).
Result<std::string> application_record_text(std::string_view paths_digest,
                                            const ModOverrides& table);

// Stores `table` sealed under `archive_sha1`, made against `paths_digest`, replacing any earlier
// record. Fails with application_record_text's text (nothing stored) or the store's; the patch
// run goes on either way.
Result<void> store_application_record(const app::SealedPartition& mods,
                                      std::string_view archive_sha1,
                                      std::string_view paths_digest,
                                      const ModOverrides& table);

}  // namespace qz::mods

// The verification cache's records: per vault blob, the identity, size and last-write time the
// blob had when its content was last found to match its name, and when that was. A blob whose
// record still matches is trusted without reading it (but for the verification's spot checks).
//
// Records lie in the sealed partition "verification" under the blob name (40 lower-case hex
// digits as UTF-8 bytes, cache_record_key), beside the vault references under "vault_refs:...".
// The value before sealing is compact JSON, keys in this order:
//   {"id":{"highres":{"volume":V,"file":F}},"size":S,
//    "modified":{"secs_since_epoch":s,"nanos_since_epoch":n},"last_verified":{...}}
// `id` holds one key, the identity's tag ("inode" {device, inode}, "lowres" {volume, index},
// "highres" {volume, file}); F is a 128-bit decimal. A time is whole seconds since 1970-01-01
// UTC and the nanoseconds left (a multiple of 100 here).
//
// Reading is lenient about form and strict about content: the record, `id`'s value and each
// time may be an object (keys in any order, unknown keys ignored) or an array of the fields in
// order; `last_verified` may be left out (it then reads as 1970-01-01, the array form then has 3
// elements); white space may surround the value. A key repeated anywhere, anything after the value,
// a number out of its field's range, nanoseconds of 10^9 or more, or a time beyond the file-time
// range makes the record invalid, and an invalid record counts as no record.
//
// Threads: free functions; the store's partition takes concurrent reads and writes, and of two
// writers of one key the last stays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/sealed_partition.h"
#include "base/kv_store.h"
#include "base/result.h"
#include "gamefiles/file_facts.h"

namespace qz::gamefiles {

struct CachedFile {
  FileId id;
  uint64_t size = 0;
  // Windows file times: 100 ns steps since 1601-01-01 UTC.
  uint64_t modified = 0;
  uint64_t last_verified = 0;  // the verification phase start of the run that confirmed it
  bool operator==(const CachedFile&) const = default;
};

// The key of a blob's record: its blob name's bytes.
inline kv::ByteView cache_record_key(std::string_view blob_name) {
  return kv::bytes_of(blob_name);
}

// The record's stored JSON. Fails (a text for tests; no caller shows it) when a time lies before
// 1970-01-01 UTC; the caller then stores nothing.
Result<std::string> serialize_cached_file(const CachedFile& record);

// The record in `json`, nullopt when it is invalid.
std::optional<CachedFile> parse_cached_file(std::string_view json);

// Whether `record` still describes the blob that now has `now`: same identity (variant and every
// field), same size, same last-write time to the 100 ns.
bool record_matches(const CachedFile& record, const FileFacts& now);

// The record of `blob_name`; nullopt when there is none, the store fails, the value does not
// open with the partition's key, or it is invalid.
std::optional<CachedFile> load_cached_file(const app::SealedPartition& verification,
                                           std::string_view blob_name);

// Stores `record` under `blob_name`, replacing any earlier one. Best effort: a record that cannot
// be serialised is not stored, and a store failure is ignored.
void save_cached_file(const app::SealedPartition& verification,
                      std::string_view blob_name,
                      const CachedFile& record);

// The same record gathered in `batch` (sealed with the partition's key) for one later write of
// the partition. Best effort as save_cached_file: nothing when it cannot be serialised or sealed.
void batch_cached_file(kv::WriteBatch& batch,
                       const app::SealedPartition& verification,
                       std::string_view blob_name,
                       const CachedFile& record);

}  // namespace qz::gamefiles

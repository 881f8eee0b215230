// The launcher's local store: where it lies, its partitions, the client id and the store key,
// and `LocalStore`, the managed state "db" that holds the store and its four sealed partitions.
//
// On disk: "PRIVATE_DATA_DO_NOT_SHARE" in the base directory (mode 0700, set at every start),
// the store in "db" inside it (0700, its files 0600). Partitions: "telemetry" (plain; the client id
// under "client_uuid"), and the sealed "auth", "config", "verification" and "mods".
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "app/sealed_partition.h"
#include "base/kv_store.h"
#include "base/result.h"

namespace qz::app {

inline constexpr std::string_view kStoreDirName = "PRIVATE_DATA_DO_NOT_SHARE";
inline constexpr std::string_view kStoreDbDirName = "db";
inline constexpr std::string_view kClientIdKey = "client_uuid";

// The partitions, by name. The only partitions the store may hold.
inline constexpr std::string_view kTelemetryPartition = "telemetry";
inline constexpr std::string_view kAuthPartition = "auth";
inline constexpr std::string_view kConfigPartition = "config";
inline constexpr std::string_view kVerificationPartition = "verification";
inline constexpr std::string_view kModsPartition = "mods";
inline constexpr std::array<std::string_view, 5> kStorePartitions = {
    kTelemetryPartition, kAuthPartition, kConfigPartition, kVerificationPartition, kModsPartition};

// The accounts' records in "auth": the player's session, profile and pending sign-in. The pages'
// preferences share the partition; these keys are not preferences.
inline constexpr std::string_view kAuthSessionKey = "auth_session";
inline constexpr std::string_view kAuthProfileKey = "auth_profile";
inline constexpr std::string_view kAuthSigninSessionKey = "auth_signin_session";
inline constexpr std::array<std::string_view, 3> kReservedPrefKeys = {
    kAuthSessionKey, kAuthProfileKey, kAuthSigninSessionKey};

// The managed state "db". Never changes after setup; copies share the store and partitions.
struct LocalStore {
  kv::Store store;
  SealedPartition auth;
  SealedPartition config;
  SealedPartition verification;
  SealedPartition mods;
};

// The partitions "verification" and "mods", created when missing. Opening one again gives the
// same partition.
kv::KvResult<kv::Partition> open_verification_partition(const kv::Store& store);
kv::KvResult<kv::Partition> open_mods_partition(const kv::Store& store);

// The client id under "client_uuid" in "telemetry": the stored bytes as they are, whatever
// their number; when absent, 32 fresh random bytes, stored plain and never rewritten.
kv::KvResult<kv::Bytes> read_or_create_client_id(const kv::Partition& telemetry);

// SHA-256 over the 62-character store salt (a build setting), then the client id.
StoreKey derive_store_key(kv::ByteView client_id);

// Creates "PRIVATE_DATA_DO_NOT_SHARE" in `base_dir` (with missing parents) when it is missing;
// it must be a real directory of this user (no link is followed), and it is given mode 0700.
// Answers its absolute path, or a store error text ("local store: ..."); on failure nothing
// in its place is changed.
Result<std::filesystem::path> make_store_dir(const std::filesystem::path& base_dir);

// Opens the store of `base_dir` as the setup step does: makes the store directory
// (make_store_dir), opens the store in its "db", reads or creates the client id, derives the
// store key and opens the four sealed partitions. Every failure is a store error text
// ("local store: ..."); nothing that exists is overwritten.
Result<LocalStore> open_local_store(const std::filesystem::path& base_dir);

}  // namespace qz::app

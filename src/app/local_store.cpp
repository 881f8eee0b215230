#include "app/local_store.h"

#include <fmt/format.h>

#include <system_error>

#include "base/hash.h"
#include "base/private_files.h"
#include "base/random.h"
#include "base/secret.h"

namespace qz::app {
namespace {

constexpr std::string_view kStoreSalt = QZ_STORE_SALT;
static_assert(kStoreSalt.size() == 62, "the store salt is 62 characters");

constexpr size_t kClientIdSize = 32;

std::unexpected<std::string> store_fail(const kv::Error& error) {
  return fail(store_error_text(error));
}

}  // namespace

kv::KvResult<kv::Partition> open_verification_partition(const kv::Store& store) {
  return store.partition(kVerificationPartition);
}

kv::KvResult<kv::Partition> open_mods_partition(const kv::Store& store) {
  return store.partition(kModsPartition);
}

kv::KvResult<kv::Bytes> read_or_create_client_id(const kv::Partition& telemetry) {
  auto stored = telemetry.get(kv::bytes_of(kClientIdKey));
  if (!stored)
    return std::unexpected(stored.error());
  if (*stored)
    return std::move(**stored);
  kv::Bytes client_id(kClientIdSize);
  fill_random(client_id);
  if (auto put = telemetry.put(kv::bytes_of(kClientIdKey), client_id); !put)
    return std::unexpected(put.error());
  return client_id;
}

StoreKey derive_store_key(kv::ByteView client_id) {
  Sha256Hasher hasher;
  hasher.update(kStoreSalt);
  hasher.update(client_id);
  Sha256Digest digest = hasher.finish();
  StoreKey key(digest);
  wipe(digest);
  return key;
}

Result<std::filesystem::path> make_store_dir(const std::filesystem::path& base_dir) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(base_dir, ec) / kStoreDirName;
  if (ec)
    return store_fail({fmt::format("cannot resolve {}: {}", base_dir.string(), ec.message())});
  if (Result<void> made = make_private_dir(dir); !made)
    return store_fail({made.error()});
  return dir;
}

Result<LocalStore> open_local_store(const std::filesystem::path& base_dir) {
  auto private_dir = make_store_dir(base_dir);
  if (!private_dir)
    return std::unexpected(std::move(private_dir.error()));

  auto store = kv::Store::open(*private_dir / kStoreDbDirName, kStorePartitions);
  if (!store)
    return store_fail(store.error());
  kv::Bytes client_id;
  {
    auto telemetry = store->partition(kTelemetryPartition);
    if (!telemetry)
      return store_fail(telemetry.error());
    auto read = read_or_create_client_id(*telemetry);
    if (!read)
      return store_fail(read.error());
    client_id = std::move(*read);
  }
  const StoreKey key = derive_store_key(client_id);
  wipe(client_id);

  auto auth = store->partition(kAuthPartition);
  if (!auth)
    return store_fail(auth.error());
  auto config = store->partition(kConfigPartition);
  if (!config)
    return store_fail(config.error());
  auto verification = open_verification_partition(*store);
  if (!verification)
    return store_fail(verification.error());
  auto mods = open_mods_partition(*store);
  if (!mods)
    return store_fail(mods.error());
  return LocalStore{*store, {key, *auth}, {key, *config}, {key, *verification}, {key, *mods}};
}

}  // namespace qz::app

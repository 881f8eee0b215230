#include "mods/application_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>

#include "base/json_record.h"
#include "base/utf8.h"
#include "gamefiles/root_dir.h"
#include "gamefiles/vault.h"

namespace qz::mods {
namespace {

struct StoredRecord {
  std::string paths;
  ModOverrides overrides;
};

}  // namespace
}  // namespace qz::mods

template <>
struct qz::json::Record<qz::mods::StoredRecord> {
  using StoredRecord = qz::mods::StoredRecord;
  static constexpr std::string_view name = "ApplicationRecord";
  static constexpr auto fields =
      std::tuple(field("paths", &StoredRecord::paths, Absent::kRequired),
                 field("overrides", &StoredRecord::overrides, Absent::kRequired));
};

namespace qz::mods {

std::optional<ModOverrides> parse_application_record(std::span<const uint8_t> plaintext,
                                                     std::string_view paths_digest) {
  auto document = json::parse_document(
      std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
  if (!document || !document->value().is_object())
    return std::nullopt;
  Result<StoredRecord> record =
      json::read<StoredRecord>(document->value(), &document->duplicates());
  if (!record || record->paths != paths_digest)
    return std::nullopt;
  // A map keeps a repeated key's later value; a record of ours never repeats a path, so one that
  // does is not ours to trust.
  const nlohmann::json& overrides = document->value().at("overrides");
  for (const auto& [path, blob] : record->overrides) {
    if (document->duplicates().contains(overrides, path))
      return std::nullopt;
  }
  if (!std::all_of(record->overrides.begin(), record->overrides.end(), [](const auto& entry) {
        return gamefiles::check_blob_name(entry.second).has_value();
      }))
    return std::nullopt;
  return std::move(record->overrides);
}

std::optional<ModOverrides> read_application_record(const app::SealedPartition& mods,
                                                    std::string_view archive_sha1,
                                                    std::string_view paths_digest,
                                                    const std::filesystem::path& vault_dir) {
  Result<std::optional<kv::Bytes>> stored = app::store_get_sealed(mods, kv::bytes_of(archive_sha1));
  if (!stored || !*stored)
    return std::nullopt;
  std::optional<ModOverrides> table = parse_application_record(**stored, paths_digest);
  if (!table || table->empty())
    return table;
  gamefiles::OsResult<gamefiles::RootDir> vault = gamefiles::RootDir::open(vault_dir);
  if (!vault)
    return std::nullopt;
  for (const auto& [path, blob] : *table) {
    if (!vault->stat(blob))
      return std::nullopt;
  }
  return table;
}

Result<std::string> application_record_text(std::string_view paths_digest,
                                            const ModOverrides& table) {
  nlohmann::json overrides = nlohmann::json::object();
  for (const auto& [path, blob] : table) {
    if (!utf8::validate(path))
      return fail("a mod override path is not UTF-8");
    overrides[path] = blob;
  }
  return fmt::format(R"({{"paths":{},"overrides":{}}})", nlohmann::json(paths_digest).dump(),
                     overrides.dump());
}

Result<void> store_application_record(const app::SealedPartition& mods,
                                      std::string_view archive_sha1,
                                      std::string_view paths_digest,
                                      const ModOverrides& table) {
  Result<std::string> text = application_record_text(paths_digest, table);
  if (!text)
    return fail(std::move(text.error()));
  return app::store_put_sealed(mods, kv::bytes_of(archive_sha1), kv::bytes_of(*text));
}

}  // namespace qz::mods

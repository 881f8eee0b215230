#include "mods/install_record.h"

#include <nlohmann/json.hpp>

#include "base/unicode.h"

namespace qz::mods {

std::string install_record_key(std::string_view stem) {
  return "catalog/" + unicode::to_lower(stem);
}

void put_install_record(const app::SealedPartition& mods,
                        std::string_view stem,
                        std::string_view sha256) {
  const std::string value = "{\"sha256\":" + nlohmann::json(std::string(sha256)).dump() + "}";
  (void)app::store_put_sealed(mods, kv::bytes_of(install_record_key(stem)), kv::bytes_of(value));
}

std::optional<InstallRecord> get_install_record(const app::SealedPartition& mods,
                                                std::string_view stem) {
  auto stored = app::store_get_sealed(mods, kv::bytes_of(install_record_key(stem)));
  if (!stored || !*stored)
    return std::nullopt;
  const kv::Bytes& bytes = **stored;
  auto record = json::parse_as<InstallRecord>(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!record)
    return std::nullopt;
  return std::move(*record);
}

void remove_install_record(const app::SealedPartition& mods, std::string_view stem) {
  (void)mods.partition.remove(kv::bytes_of(install_record_key(stem)));
}

}  // namespace qz::mods

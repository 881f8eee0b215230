// The preference commands: texts the pages keep sealed in the partition "auth" under keys they
// choose. The keys of the player's session and profile live in the same partition and are not
// preferences: `pref_get`, `pref_set` and `pref_remove` refuse them.
#include <fmt/format.h>

#include <algorithm>

#include "app/core_commands.h"
#include "app/local_store.h"
#include "base/utf8.h"

namespace qz::app {

namespace {

using nlohmann::json;

Result<void> check_key(std::string_view key) {
  if (std::ranges::find(kReservedPrefKeys, key) != kReservedPrefKeys.end())
    return fail(fmt::format("preference key `{}` is reserved", key));
  return {};
}

Result<json> pref_get(std::string key, LocalStore& db) {
  if (auto allowed = check_key(key); !allowed)
    return fail(std::move(allowed.error()));
  auto stored = store_get_sealed(db.auth, kv::bytes_of(key));
  if (!stored)
    return fail(std::move(stored.error()));
  if (!stored->has_value())
    return json("");
  const kv::Bytes& bytes = **stored;
  std::string text(bytes.begin(), bytes.end());
  if (auto valid = utf8::validate(text); !valid)
    return fail(std::move(valid.error()));
  return json(std::move(text));
}

Result<json> pref_set(std::string key, std::string value, LocalStore& db) {
  if (auto allowed = check_key(key); !allowed)
    return fail(std::move(allowed.error()));
  if (auto stored = store_put_sealed(db.auth, kv::bytes_of(key), kv::bytes_of(value)); !stored)
    return fail(std::move(stored.error()));
  return json();
}

Result<json> pref_remove(std::string key, LocalStore& db) {
  if (auto allowed = check_key(key); !allowed)
    return fail(std::move(allowed.error()));
  if (auto removed = db.auth.partition.remove(kv::bytes_of(key)); !removed)
    return fail(store_error_text(removed.error()));
  return json();
}

}  // namespace

void register_pref_commands(CommandTable& table) {
  table.set(cmd::pref_get, pref_get);
  table.set(cmd::pref_set, pref_set);
  table.set(cmd::pref_remove, pref_remove);
}

}  // namespace qz::app

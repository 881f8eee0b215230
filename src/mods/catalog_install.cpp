#include "mods/catalog_install.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/busy_guard.h"
#include "base/ascii.h"
#include "base/hash.h"
#include "gamefiles/root_dir.h"
#include "mods/install_record.h"
#include "mods/installed_mods.h"
#include "mods/mod_catalog.h"
#include "mods/mod_download.h"
#include "mods/mod_name.h"

namespace qz::mods {

namespace {

// The SHA-256 of the regular file `name` under `root`, in lower-case hex, read in pieces.
std::optional<std::string> archive_sha256(const gamefiles::RootDir& root, const std::string& name) {
  auto fd = root.open_read(name);
  if (!fd)
    return std::nullopt;
  auto digest = sha256_fd(fd->get());
  if (!digest)
    return std::nullopt;
  return to_hex(*digest);
}

}  // namespace

Result<std::string> install_catalog_mod(const std::shared_ptr<framework::AppHandle>& app,
                                        std::string_view name,
                                        const app::PatcherState& patcher,
                                        const app::AppState& state,
                                        const http::Client& client,
                                        std::string_view web_api_base) {
  const std::filesystem::path dir = mods_dir(patcher.base_dir);
  auto guard = app::BusyGuard::enter(app, state, app::BusyState::kDownloadingMod);
  if (!guard)
    return fail(std::move(guard.error()));

  auto catalog = fetch_mod_catalog(client, web_api_base, kCatalogTimeout);
  if (!catalog)
    return fail(std::move(catalog.error()));
  auto entry = std::ranges::find(*catalog, name, &CatalogMod::name);
  if (entry == catalog->end())
    return fail(fmt::format("'{}' is no longer in the mod list", name));
  std::string stem = sanitize_mod_name(entry->name);
  for (const ModListEntry& listed : scan_mods_dir(dir)) {
    if (equal_ignoring_ascii_case(listed.name, stem))
      return fail(fmt::format("'{}' is already installed", stem));
  }
  auto body = download_mod_archive(client, *entry);
  if (!body)
    return fail(std::move(body.error()));
  if (auto saved = save_mod_archive(dir, stem, *body); !saved)
    return fail(std::move(saved.error()));
  put_install_record(patcher.mods, stem, entry->sha256);
  return stem;
}

void update_catalog_mods(const app::PatcherState& patcher, std::string_view web_api_base) {
  const std::filesystem::path dir = mods_dir(patcher.base_dir);
  struct Installed {
    std::string name;
    std::string recorded_sha256;
  };
  std::vector<Installed> installed;
  for (ModListEntry& listed : scan_mods_dir(dir)) {
    if (!listed.enabled)
      continue;
    if (auto record = get_install_record(patcher.mods, listed.name))
      installed.push_back({std::move(listed.name), std::move(record->sha256)});
  }
  if (installed.empty())
    return;
  auto cancelled = [&patcher] { return patcher.cancel->load(); };
  auto catalog = fetch_mod_catalog(*patcher.http, web_api_base, kCatalogTimeout);
  auto root = gamefiles::RootDir::open(dir);
  if (!catalog || !root)
    return;
  for (const Installed& mod : installed) {
    if (cancelled())
      return;
    auto entry = std::ranges::find_if(*catalog, [&](const CatalogMod& offered) {
      return equal_ignoring_ascii_case(sanitize_mod_name(offered.name), mod.name);
    });
    if (entry == catalog->end() || entry->sha256 == mod.recorded_sha256)
      continue;
    auto on_disk = archive_sha256(*root, mod.name + std::string(kEnabledSuffix));
    if (!on_disk)
      continue;
    if (*on_disk != mod.recorded_sha256) {
      remove_install_record(patcher.mods, mod.name);
      continue;
    }
    auto body = download_mod_archive(*patcher.http, *entry, cancelled);
    if (!body || !save_mod_archive(dir, mod.name, *body))
      continue;
    put_install_record(patcher.mods, mod.name, entry->sha256);
  }
}

}  // namespace qz::mods

// Installing a mod from the catalog (the command `install_catalog_mod`), and bringing the mods
// installed that way up to date (`update_catalog_mods`, a step of every patch run).
//
// Threads: both run on a worker of the runtime and block it for their network and file work.
// The install holds the busy state downloading_mod from its check to its end, so it never
// overlaps a patch run, a packaging or another install: the only other writers of the Mods folder
// and the install records. The update runs inside a patch run, under the run's busy state.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/patcher_state.h"
#include "base/result.h"

namespace qz::framework {
class AppHandle;
}  // namespace qz::framework

namespace qz::http {
class Client;
}  // namespace qz::http

namespace qz::mods {

// Installs the first catalog entry named exactly `name` as "{stem}.tar" in the Mods folder of
// `patcher`, records its hash and answers the stem. In order: the busy guard ("App is busy",
// nothing sent or changed); the catalog from `web_api_base` through `client` (its failure text);
// "'{name}' is no longer in the mod list"; "'{stem}' is already installed" when an archive of
// that stem is listed, enabled or disabled, ASCII letters compared without regard to case; the
// download and the save (their failure texts); the install record. Once past the guard, every
// outcome sends "downloading_mod" then "idle" as "busy_state_changed", the second before the
// answer.
Result<std::string> install_catalog_mod(const std::shared_ptr<framework::AppHandle>& app,
                                        std::string_view name,
                                        const app::PatcherState& patcher,
                                        const app::AppState& state,
                                        const http::Client& client,
                                        std::string_view web_api_base);

// For each enabled archive with an install record whose catalog entry (matched by stem, ASCII
// letters without regard to case) announces another hash: when the archive on disk still has the
// recorded hash, downloads the new one in its place and records it; when it does not (the player
// replaced or edited it), drops the record and leaves the archive alone for good. Asks for the
// catalog only when some archive has a record, through the client of `patcher`. Silent: every
// failure skips that mod, or the whole update. Stops at the next mod once `patcher`'s cancel flag
// is set; a download in progress then ends at once.
void update_catalog_mods(const app::PatcherState& patcher, std::string_view web_api_base);

}  // namespace qz::mods

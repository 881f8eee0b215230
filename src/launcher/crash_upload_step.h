// The crash upload as the game session's session-end step: the assembly registers it with the
// application's states, so every game session that ends (never the launcher's shutdown, which
// winds a session down without it) hands the crash folder of the base directory to
// crash_session_end on `runtime`.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/runtime.h"
#include "crash/crash_upload.h"
#include "framework/app_handle.h"
#include "launch/game_session.h"

namespace qz::launcher {

launch::SessionEndStep crash_upload_step(Runtime& runtime,
                                         std::filesystem::path base_dir,
                                         std::string launcher_version,
                                         std::shared_ptr<const crash::UploadSettings> settings);

// Registers crash_upload_step with `app`'s states; the launcher's own upload settings: the
// service's web API and the player's redaction identity, read once here.
void setup_crash_upload(framework::AppHandle& app,
                        Runtime& runtime,
                        const std::filesystem::path& base_dir,
                        std::string_view launcher_version,
                        std::string web_api_url);

}  // namespace qz::launcher

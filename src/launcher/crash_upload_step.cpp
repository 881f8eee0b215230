/*
 * Packages the crash upload as a callback that the game session runs at its end, and stores that
 * callback in the application's states with the launcher's settings.
 */
#include "launcher/crash_upload_step.h"

#include <utility>

#include "crash/redaction_identity.h"

namespace qz::launcher {

launch::SessionEndStep crash_upload_step(Runtime& runtime,
                                         std::filesystem::path base_dir,
                                         std::string launcher_version,
                                         std::shared_ptr<const crash::UploadSettings> settings) {
  // The runtime is captured by reference and must outlive the step. The folder, version and
  // settings are owned by the callback, so the caller's copies may go.
  return launch::SessionEndStep{
      .run = [&runtime, base_dir = std::move(base_dir), version = std::move(launcher_version),
              settings = std::move(settings)](const std::shared_ptr<framework::AppHandle>& app) {
        crash::crash_session_end(app, runtime, base_dir, version, settings);
      }};
}

void setup_crash_upload(framework::AppHandle& app,
                        Runtime& runtime,
                        const std::filesystem::path& base_dir,
                        std::string_view launcher_version,
                        std::string web_api_url) {
  // Filled in while still mutable; the step then holds it as shared and const, the same settings
  // for each session end.
  auto settings = std::make_shared<crash::UploadSettings>();
  settings->web_api_url = std::move(web_api_url);
  settings->analysis.identity = crash::current_redaction_identity();
  app.states().manage(
      crash_upload_step(runtime, base_dir, std::string(launcher_version), std::move(settings)));
}

}  // namespace qz::launcher

#include "app/launcher_update.h"

#include <filesystem>

#include "app/update_events.h"
#include "platform/known_folders.h"

namespace qz::app {
namespace {

// The directory of the running executable, if the system can tell.
std::optional<std::filesystem::path> launcher_directory() {
  auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path())
    return std::nullopt;
  return exe->parent_path();
}

Result<void> find_and_install(framework::AppHandle& app, UpdaterOptions options, bool& installed) {
  if (auto dir = launcher_directory())
    options.installer_args.push_back("/D=" + dir->string());
  auto updater = Updater::create(std::move(options));
  if (!updater)
    return fail(std::move(updater.error()));
  auto release = updater->check();
  if (!release)
    return fail(std::move(release.error()));
  if (!*release)
    return {};

  emit_patch_status(app, "Downloading launcher update...");
  uint64_t received = 0;
  auto installing =
      updater->download_and_install(**release, [&](size_t length, std::optional<uint64_t> total) {
        received += length;
        if (total)
          app.emit("patch_progress", UpdateProgress::of(received, *total).to_json());
      });
  if (!installing)
    return installing;
  installed = true;
  return {};
}

}  // namespace

UpdaterOptions updater_options(const config::AppConfig& config) {
  UpdaterOptions options;
  options.endpoints.assign(config.updater.endpoints.begin(), config.updater.endpoints.end());
  options.pubkey = config.updater.pubkey;
  options.install_mode = config.updater.install_mode;
  options.current_version = config.version;
  return options;
}

void check_launcher_update(framework::AppHandle& app,
                           UpdaterOptions options,
                           const LeaveBusyGuard& leave_busy_guard) {
  emit_patch_status(app, "Checking for launcher updates...");
  bool installed = false;
  auto outcome = find_and_install(app, std::move(options), installed);
  if (installed) {
    app.exit(0);
    return;
  }
  if (!outcome)
    emit_patch_status(app, "Update check failed: " + outcome.error());
  leave_busy_guard();
}

}  // namespace qz::app

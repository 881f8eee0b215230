// The launcher's check for a newer version of itself, run once per start as a task of its own.
// It reports each step as "patch_status", the download as "patch_progress", and either starts
// the new version's installer and ends the launcher, or leaves the busy state at idle.
#pragma once

#include <functional>

#include "app/updater.h"
#include "config/app_config.h"
#include "framework/app_handle.h"

namespace qz::app {

// The busy-state seam: leaves the busy guard, that is, under the busy cell's lock, stores idle
// and sends "busy_state_changed" with "idle". The dispatcher's AppState provides it; the task
// calls it exactly once, when it ends without installing.
using LeaveBusyGuard = std::function<void()>;

// The updater's options from the compiled-in configuration: its endpoints, public key and
// install mode, and the running version.
UpdaterOptions updater_options(const config::AppConfig& config);

// The whole task, in this order: "patch_status" "Checking for launcher updates..."; the updater
// is built with "/D=" and the running executable's directory as its last installer argument
// (left out when that directory cannot be found); the check. With nothing newer it leaves the
// busy guard and sends nothing more. With a release it sends "Downloading launcher update...",
// a "patch_progress" for each received piece while the download's length is known, and after
// the installer has started asks the application to exit (the installer starts the new
// version). Any failure sends "Update check failed: " and the failure's text, then leaves the
// busy guard. Blocks until done; run it on a worker thread.
void check_launcher_update(framework::AppHandle& app,
                           UpdaterOptions options,
                           const LeaveBusyGuard& leave_busy_guard);

}  // namespace qz::app

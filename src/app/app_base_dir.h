// The launcher's base directory: where its store lives, and the channels base directory that
// holds the public channel's game directory and the vault. Chosen once at start-up, before the
// pages' storage or the store is opened, and the same afterwards for everything that derives
// from it (the store, the game and vault directories, the folder commands).
//
// Threads: settle_base_dir runs once, on the main thread at start-up; app_base_dir may be
// called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace qz::app {

// The first place the base directory may be: the directory of the running executable; when its
// path cannot be had, the user's local application-data folder ($XDG_DATA_HOME, else
// ~/.local/share) joined with `bundle_identifier`; when neither can be had, the relative path
// "data". Touches nothing on disk.
std::filesystem::path choose_base_dir(const std::optional<std::filesystem::path>& executable,
                                      const std::optional<std::filesystem::path>& local_data,
                                      std::string_view bundle_identifier);

// Decides where the store can be kept and makes the store directory there (make_store_dir):
// the executable's directory when it holds a store directory already or can take a new one,
// else the local application-data folder joined with `bundle_identifier`. `cannot_write`
// answers 0 when a new directory can be made in the given one (or its nearest existing
// ancestor), else the errno that says why not. A store directory that is there but unusable (a
// link, another user's) is an error, not a reason to move on. Fails with the store's error of
// the place tried last; when the executable's directory was passed over, the error also names
// it: "{error} (and {executable's directory} cannot be written: {why})".
Result<std::filesystem::path> make_base_dir(
    const std::optional<std::filesystem::path>& executable,
    const std::optional<std::filesystem::path>& local_data,
    std::string_view bundle_identifier,
    const std::function<int(const std::filesystem::path&)>& cannot_write);

// make_base_dir with this process's executable, local application-data folder and the
// system's own answer to whether a directory can be written; the choice is kept for
// app_base_dir.
Result<std::filesystem::path> settle_base_dir(std::string_view bundle_identifier);

// The base directory settle_base_dir chose; before it ran, choose_base_dir's first place.
// Never fails.
std::filesystem::path app_base_dir(std::string_view bundle_identifier);

}  // namespace qz::app

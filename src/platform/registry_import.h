// Importing a registry script into the game's registry: the layer in place of the registry
// editor started with raised rights. The game's registry is a Wine prefix (wine_registry.h), so
// the script goes to a configured importer, by default Wine's own registry editor
// ("wine regedit /s"), started with the prefix as WINEPREFIX and, as its last argument, the
// script's path as Wine programs name it (wine_dos_path).
//
// The script is written into a directory made for this one import (platform/private_dir.h, in
// $TMPDIR, else /tmp; mode 0700), the file created there with O_CREAT|O_EXCL|O_NOFOLLOW and mode
// 0600: a fixed name in a shared folder would let another user plant a link there, or swap the
// file between its writing and the import.
//
// Threads: no shared state. import_registry_script blocks for as long as the importer runs, up to
// its time-out: run it on the runtime's blocking pool, never on a worker or the main thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qz::platform {

inline constexpr std::chrono::minutes kRegistryImportTimeout{5};

struct RegistryImporter {
  // The program and its first arguments; the script's path goes last.
  std::vector<std::string> argv;
  // Given to the importer as WINEPREFIX; with none, it gets the launcher's environment unchanged.
  std::optional<std::filesystem::path> wine_prefix;
  // An importer still running then is killed, which counts as a failed import.
  std::chrono::milliseconds timeout = kRegistryImportTimeout;
};

// An absolute path as a program under Wine names it: "Z:" (the drive of the whole file system)
// and the path with every '/' turned into '\'.
std::string wine_dos_path(const std::filesystem::path& path);

// Writes `script` as the file `file_name` (a plain name) in a fresh private directory, runs the
// importer on it and waits for it to end. Gives the importer's exit status (128 + 9 when it was
// killed at its time-out), once the script and its directory have been removed (a failure to
// remove them is ignored). Fails with the system's text, leaving nothing behind, when the
// directory or the file cannot be made or written; fails with the spawn helper's text when the
// importer cannot be started or waited for, and then leaves the script where it was written.
Result<int> import_registry_script(std::string_view file_name,
                                   std::string_view script,
                                   const RegistryImporter& importer);

}  // namespace qz::platform

// The registry of a Wine prefix, the place where the game's registry values live on Linux:
// HKEY_LOCAL_MACHINE is read from the prefix's "system.reg", HKEY_CURRENT_USER from its
// "user.reg" (wine_registry_file.h has the format). Read only, never written.
//
// Wine's server keeps the registry in memory and writes these files some seconds after a change
// (a new file renamed over the old one), so a value written a moment ago may not be there yet.
// Each open_key reads its file afresh; the key keeps the bytes it read, so it and the keys
// opened below it stay consistent and may outlive the Registry. A file that is missing, no
// regular file (a FIFO never blocks the reader) or larger than kMaxWineRegistryFile opens no key.
//
// Threads: none of this keeps state that changes; any thread may use it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/registry.h"

namespace qz::platform {

// Far above what Wine writes (a fresh prefix's "system.reg" is under 2 MiB).
inline constexpr size_t kMaxWineRegistryFile = size_t{512} << 20;

// The user's Wine prefix: $WINEPREFIX when it is set and not empty (only an absolute path, as
// Wine requires; otherwise there is none), else ~/.wine when $HOME is an absolute path.
std::optional<std::filesystem::path> wine_prefix();

// The registry of the prefix at `prefix`; with no prefix, one in which no key opens.
std::unique_ptr<Registry> wine_registry(std::optional<std::filesystem::path> prefix);

}  // namespace qz::platform

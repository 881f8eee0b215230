// Fetching a catalog mod's archive and saving it in the Mods folder.
//
// The download streams through the download pipeline (base/download_pipeline.h): a size limit
// that stops it before the first byte past 64 MiB, and SHA-256 fed as the bytes arrive; only a
// body that passes both is walked as a tar archive (headers only, nothing extracted) and handed
// out. The save replaces "{stem}.tar" whole through an AtomicFile, whose temporary next to it
// stands for the "{stem}.tar.part" of a save in progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "mods/mod_catalog.h"

namespace qz::mods {

// An archive of exactly this many bytes is allowed; one byte more is not.
inline constexpr uint64_t kMaxModArchiveBytes = 64ull * 1024 * 1024;
// The whole request, from connecting to the body's end.
inline constexpr std::chrono::seconds kModDownloadTimeout{300};

// GETs `mod.url` and gives the body; `cancelled`, when given, is asked now and then and ends the
// transfer once it answers true ("download failed: ...: cancelled"). Fails with, in the order
// checked:
//   "download failed: {}"   the request could not be sent, the status is from 400 to 599, or the
//                           body broke off ({} the HTTP client's text)
//   "download is too large"   more than kMaxModArchiveBytes arrived (the transfer stops there)
//   "download does not match the mod list's hash"   the body's SHA-256 is not `mod.sha256`
//   "download is not a valid mod archive: {}"   a header does not read ({} the tar reader's text)
Result<std::vector<uint8_t>> download_mod_archive(const http::Client& client,
                                                  const CatalogMod& mod,
                                                  std::function<bool()> cancelled = {});

// Writes `bytes` as "{stem}.tar" in `dir`, replacing an archive of that name; temporaries that an
// interrupted save left in `dir` are swept first. Fails with "failed to save mod: {}" ({} the
// cause: the file operation's text, or the refusal of a stem that is no plain file name); the
// old archive then stays as it was and no temporary is left.
Result<void> save_mod_archive(const std::filesystem::path& dir,
                              std::string_view stem,
                              std::span<const uint8_t> bytes);

}  // namespace qz::mods

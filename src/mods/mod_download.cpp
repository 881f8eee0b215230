/*
 * Fetches a mod archive into memory and, as a separate call, stores archive bytes under an enabled
 * name in the Mods folder. The response body runs through the size limit and the hash stage into a
 * memory target, and the tar headers are walked only after that run succeeds. The caller joins the
 * two halves: the save checks the file name but does not look at the bytes.
 */
#include "mods/mod_download.h"

#include <fmt/format.h>

#include <string>

#include "base/atomic_file.h"
#include "base/download_pipeline.h"
#include "base/hash.h"
#include "base/http_client.h"
#include "base/safe_path.h"
#include "mods/installed_mods.h"
#include "mods/mod_archive_check.h"

namespace qz::mods {

Result<std::vector<uint8_t>> download_mod_archive(const http::Client& client,
                                                  const CatalogMod& mod,
                                                  std::function<bool()> cancelled) {
  download::SizeLimit limit(kMaxModArchiveBytes, "download is too large");
  download::DigestMatch<Sha256Hasher> digest(mod.sha256,
                                             "download does not match the mod list's hash");
  download::MemoryTarget body;
  // The stages are passed by address, so they must stay alive until run has returned.
  download::Pipeline pipeline(body, {&limit, &digest});
  http::Request request = http::Request::get(mod.url);
  request.timeout = kModDownloadTimeout;
  request.cancelled = std::move(cancelled);
  if (auto fetched = pipeline.run(client, std::move(request), "download failed: "); !fetched)
    return fail(std::move(fetched.error()));
  std::vector<uint8_t> bytes = body.take();
  if (auto checked = check_mod_archive(bytes); !checked)
    return fail(std::move(checked.error()));
  return bytes;
}

Result<void> save_mod_archive(const std::filesystem::path& dir,
                              std::string_view stem,
                              std::span<const uint8_t> bytes) {
  const std::string name = std::string(stem) + std::string(kEnabledSuffix);
  // Checked before the sweep and the write, so a refused stem leaves the folder untouched.
  if (auto safe = check_file_name(name, Backslash::kNameChar); !safe)
    return fail(fmt::format("failed to save mod: {}", safe.error()));
  // Best effort: a leftover that cannot be removed only takes room.
  (void)sweep_temporaries(dir);
  if (auto written = write_file_atomic(dir / name, bytes); !written)
    return fail(fmt::format("failed to save mod: {}", written.error()));
  return {};
}

}  // namespace qz::mods

/*
 * Hands a registry script to an external importer by way of a file. The import makes a private
 * directory, writes the script there, appends the file's Wine path to the importer's arguments and
 * runs it under a time limit. The directory object owns the cleanup, so it has to stay in scope
 * until the importer has ended.
 */
#include "platform/registry_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <utility>

#include "base/errno_text.h"
#include "base/fd_write.h"
#include "base/unique_fd.h"
#include "platform/private_dir.h"
#include "platform/process.h"

namespace qz::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWinePrefixVariable = "WINEPREFIX=";

// The launcher's environment with WINEPREFIX set to `prefix`.
std::vector<std::string> environment_with_prefix(const fs::path& prefix) {
  std::vector<std::string> out;
  for (char** entry = ::environ; *entry != nullptr; ++entry) {
    // An inherited WINEPREFIX is dropped, since with two entries of one name the importer could
    // read the old one.
    if (!std::string_view(*entry).starts_with(kWinePrefixVariable))
      out.emplace_back(*entry);
  }
  out.push_back(std::string(kWinePrefixVariable) + prefix.string());
  return out;
}

Result<void> write_new_file(const fs::path& path, std::string_view text) {
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd.valid())
    return fail(os_error_text(errno));
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (const int err = write_all(fd.get(), bytes); err != 0)
    return fail(os_error_text(err));
  // Closed by hand because a write error may surface only here; release() comes first so that the
  // destructor does not close the descriptor again.
  if (::close(fd.release()) != 0)
    return fail(os_error_text(errno));
  return {};
}

}  // namespace

std::string wine_dos_path(const fs::path& path) {
  // "/tmp/a.reg" becomes "Z:\tmp\a.reg".
  std::string out = "Z:" + path.string();
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

Result<int> import_registry_script(std::string_view file_name,
                                   std::string_view script,
                                   const RegistryImporter& importer) {
  auto dir = PrivateDir::create(system_temp_dir(), "quor-registry-");
  if (!dir)
    return fail(os_error_text(dir.error()));
  const fs::path file = dir->path() / file_name;
  if (Result<void> written = write_new_file(file, script); !written)
    return std::unexpected(std::move(written.error()));

  SpawnOptions options{.argv = importer.argv, .env = std::nullopt};
  options.argv.push_back(wine_dos_path(file));
  if (importer.wine_prefix)
    options.env = environment_with_prefix(*importer.wine_prefix);
  Result<int> status = run_process_for(options, importer.timeout);
  // Only a failed start or wait keeps the script. A non-zero status, including 137 after a
  // time-out, is still a result, and the directory goes.
  if (!status)
    dir->keep();
  return status;
}

}  // namespace qz::platform

/*
 * Picks the launcher's base directory and makes the store in it. The start-up call feeds the real
 * executable path, data folder and permission probe into the choice and, on success, keeps the
 * result under a mutex. Later lookups return the kept path, or work out the first candidate afresh
 * while none is kept.
 */
#include "app/app_base_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <mutex>

#include "app/local_store.h"
#include "base/errno_text.h"
#include "platform/known_folders.h"

namespace qz::app {
namespace {

namespace fs = std::filesystem;

std::mutex g_mu;
std::optional<fs::path> g_settled;  // guarded by g_mu

template <typename T>
std::optional<T> found(Result<T> r) {
  return r ? std::optional(std::move(*r)) : std::nullopt;
}

// Whether this user may make a directory in `dir`, or, while `dir` is missing, in its nearest
// existing ancestor: 0, or the errno of the refusal.
int system_cannot_write(const fs::path& dir) {
  fs::path existing = dir;
  // Climbs to the nearest existing ancestor: with /opt/quor missing, /opt is asked. The walk ends
  // at the root, which is its own parent, and at a bare relative name, which has no parent path.
  while (::faccessat(AT_FDCWD, existing.c_str(), F_OK, AT_EACCESS) != 0 &&
         existing.has_parent_path() && existing != existing.parent_path())
    existing = existing.parent_path();
  return ::faccessat(AT_FDCWD, existing.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

}  // namespace

fs::path choose_base_dir(const std::optional<fs::path>& executable,
                         const std::optional<fs::path>& local_data,
                         std::string_view bundle_identifier) {
  if (executable && executable->has_parent_path())
    return executable->parent_path();
  if (local_data)
    return *local_data / bundle_identifier;
  return "data";
}

Result<fs::path> make_base_dir(const std::optional<fs::path>& executable,
                               const std::optional<fs::path>& local_data,
                               std::string_view bundle_identifier,
                               const std::function<int(const fs::path&)>& cannot_write) {
  fs::path place = choose_base_dir(executable, local_data, bundle_identifier);
  std::string passed_over;
  // Without a data folder there is nowhere to move on to, so the probe is skipped and
  // make_store_dir reports any trouble.
  if (executable && executable->has_parent_path() && local_data) {
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as a store and place
    // stays put for make_store_dir to judge.
    bool has_store = fs::exists(fs::symlink_status(place / kStoreDirName, ec));
    if (int err = has_store ? 0 : cannot_write(place); err != 0) {
      passed_over = fmt::format(" (and {} cannot be written: {})", place.string(), errno_text(err));
      place = *local_data / bundle_identifier;
    }
  }
  if (Result<fs::path> made = make_store_dir(place); !made)
    return fail(made.error() + passed_over);
  return place;
}

Result<fs::path> settle_base_dir(std::string_view bundle_identifier) {
  Result<fs::path> place =
      make_base_dir(found(platform::executable_path()), found(platform::data_home()),
                    bundle_identifier, system_cannot_write);
  if (place) {
    std::lock_guard lock(g_mu);
    // Reached only on success; a failed attempt leaves app_base_dir computing its answer.
    g_settled = *place;
  }
  return place;
}

fs::path app_base_dir(std::string_view bundle_identifier) {
  {
    std::lock_guard lock(g_mu);
    if (g_settled)
      return *g_settled;
  }
  return choose_base_dir(found(platform::executable_path()), found(platform::data_home()),
                         bundle_identifier);
}

}  // namespace qz::app

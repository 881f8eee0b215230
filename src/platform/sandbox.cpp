/*
 * Filters paths down to those a token cannot read, and grants read access either afresh or only
 * where it is lacking.
 */
#include "platform/sandbox.h"

#include <algorithm>
#include <system_error>

namespace qz::platform {

void probe_sandbox_reads(std::vector<std::filesystem::path>& paths, const SandboxToken& token) {
  std::erase_if(paths, [&](const std::filesystem::path& path) {
    std::error_code error;
    // With an error code, exists() gives false on failure instead of throwing, so such a path is
    // dropped too.
    if (!std::filesystem::exists(path, error))
      return true;
    return token.probe_path_read(path) == "OK (readable)";
  });
}

Result<void> grant_sandbox_path(Sandbox& sandbox,
                                bool grant,
                                std::string_view sid,
                                const std::filesystem::path& path) {
  if (grant)
    return sandbox.grant_path(sid, path, /*write=*/false);
  // Whether a new grant was needed does not matter here, only whether it failed.
  Result<bool> ensured = sandbox.ensure_path_grant(sid, path, /*write=*/false);
  if (!ensured)
    return std::unexpected(std::move(ensured.error()));
  return {};
}

}  // namespace qz::platform

#include "platform/sandbox.h"

#include <algorithm>
#include <system_error>

namespace qz::platform {

void probe_sandbox_reads(std::vector<std::filesystem::path>& paths, const SandboxToken& token) {
  std::erase_if(paths, [&](const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error))
      return true;
    return token.probe_path_read(path) == "OK (readable)";
  });
}

}  // namespace qz::platform

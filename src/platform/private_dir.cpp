/*
 * Makes uniquely named directories with mkdtemp and removes them with their owner; an empty path
 * means there is nothing to remove.
 */
#include "platform/private_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace qz::platform {

namespace fs = std::filesystem;

fs::path system_temp_dir() {
  const char* tmp = ::getenv("TMPDIR");
  return (tmp != nullptr && tmp[0] == '/') ? fs::path(tmp) : fs::path("/tmp");
}

std::expected<PrivateDir, int> PrivateDir::create(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp writes the chosen name over the six X's, so `pattern` then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(errno);
  return PrivateDir(std::move(pattern));
}

PrivateDir::PrivateDir(PrivateDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateDir::~PrivateDir() {
  if (!path_.empty()) {
    std::error_code ec;
    // The error_code form does not throw on a failed removal, which in a destructor would end the
    // program.
    fs::remove_all(path_, ec);
  }
}

}  // namespace qz::platform

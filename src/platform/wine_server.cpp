#include "platform/wine_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace qz::platform {

namespace fs = std::filesystem;

namespace {

// The name Debian's Wine wrote into the prefix's "wineserver" file: one plain folder name.
std::string debian_server_root(const fs::path& prefix) {
  const UniqueFd file(::open((prefix / "wineserver").c_str(),
                             O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return {};
  std::array<char, 256> buffer{};
  const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
  if (got <= 0 || static_cast<size_t>(got) == buffer.size())
    return {};
  std::string name(buffer.data(), static_cast<size_t>(got));
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0'))
    name.pop_back();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return {};
  return name;
}

// Whether another process holds a lock on `lock_file`.
bool locked(const fs::path& lock_file) {
  const UniqueFd file(::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid())
    return false;
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  return ::fcntl(file.get(), F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
}

}  // namespace

bool wine_server_running(const fs::path& prefix) {
  struct stat st {};
  if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  const std::string server = fmt::format("server-{:x}-{:x}", static_cast<uint64_t>(st.st_dev),
                                         static_cast<uint64_t>(st.st_ino));
  std::vector<fs::path> folders;
  if (const std::string root = debian_server_root(prefix); !root.empty()) {
    const char* tmpdir = std::getenv("TMPDIR");
    folders.push_back(fs::path(tmpdir && *tmpdir ? tmpdir : "/tmp") / root / server);
  }
  folders.push_back(fs::path(fmt::format("/tmp/.wine-{}", ::getuid())) / server);
  for (const fs::path& folder : folders) {
    if (locked(folder / "lock"))
      return true;
  }
  return false;
}

bool wait_for_wine_server_end(const fs::path& prefix, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (wine_server_running(prefix)) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace qz::platform

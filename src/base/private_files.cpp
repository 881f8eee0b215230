#include "base/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "base/errno_text.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// Closes a descriptor when it goes out of scope.
struct OpenFd {
  int fd;
  ~OpenFd() {
    if (fd >= 0)
      ::close(fd);
  }
};

// The owner and mode checks of an opened descriptor, then its mode set to `mode`.
Result<void> check_and_restrict(int fd,
                                const fs::path& path,
                                std::string_view what,
                                mode_t type,
                                mode_t mode) {
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return fail(fmt::format("cannot open {}: {}", path.string(), errno_text(errno)));
  if ((st.st_mode & S_IFMT) != type) {
    return fail(fmt::format("cannot use {} {}: it is not a {}", what, path.string(),
                            type == S_IFDIR ? "directory" : "regular file"));
  }
  if (st.st_uid != ::geteuid()) {
    return fail(fmt::format("cannot use {} {}: it belongs to another user (uid {})", what,
                            path.string(), st.st_uid));
  }
  if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0)
    return fail(
        fmt::format("cannot make {} {} private: {}", what, path.string(), errno_text(errno)));
  return {};
}

// The failure of an open that did not follow a link: a link in the way says so.
std::unexpected<std::string> open_failed(const fs::path& path, std::string_view what, int err) {
  struct stat st;
  if (err == ELOOP || (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
    return fail(fmt::format("cannot use {} {}: it is a symbolic link", what, path.string()));
  if (what == "directory")
    return fail(fmt::format("cannot create directory {}: {}", path.string(), errno_text(err)));
  return fail(fmt::format("cannot open {}: {}", path.string(), errno_text(err)));
}

}  // namespace

Result<void> make_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path())
    fs::create_directories(dir.parent_path(), ec);
  if (!ec && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    ec = std::error_code(errno, std::generic_category());
  if (ec)
    return fail(
        fmt::format("cannot create directory {}: {}", dir.string(), errno_text(ec.value())));
  OpenFd opened{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (opened.fd < 0)
    return open_failed(dir, "directory", errno);
  return check_and_restrict(opened.fd, dir, "directory", S_IFDIR, 0700);
}

Result<void> make_private_file(const fs::path& file, bool create) {
  // Non-blocking, so a FIFO in the file's place is refused rather than waited on.
  int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
  OpenFd opened{::open(file.c_str(), flags, 0600)};
  if (opened.fd < 0) {
    if (errno == ENOENT && !create)
      return {};
    return open_failed(file, "file", errno);
  }
  return check_and_restrict(opened.fd, file, "file", S_IFREG, 0600);
}

}  // namespace qz

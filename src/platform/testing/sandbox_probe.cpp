// A program for the sandbox tests: run inside a policy, it tries what its arguments ask and writes
// one line an attempt into the file named by its first argument: "<what> <path> <errno>" (0 when
// it worked). Before anything else it notes its open descriptors, process group, working
// directory and NoNewPrivs line.
//   read:P      open P read-only and read from it (a directory: list it)
//   write:P     create or truncate P and write to it
//   mkdir:P     make the directory P
//   symlink:P   make P a link to "/"
//   fifo:P      make P a FIFO
//   socket:P    bind a Unix socket at P
//   connect:P   connect to the Unix socket at P
//   rename:A:B  move A to B
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

int try_read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return errno;
  struct stat st {};
  ::fstat(fd, &st);
  int err = 0;
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = ::fdopendir(fd);
    if (!dir)
      return errno;
    errno = 0;
    ::readdir(dir);
    err = errno;
    ::closedir(dir);
    return err;
  }
  char byte;
  if (::read(fd, &byte, 1) < 0)
    err = errno;
  ::close(fd);
  return err;
}

int try_write(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return errno;
  const int err = ::write(fd, "x", 1) == 1 ? 0 : errno;
  ::close(fd);
  return err;
}

int try_socket(const std::string& path, bool bind) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return errno;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const auto* generic = reinterpret_cast<const sockaddr*>(&address);
  const int done =
      bind ? ::bind(fd, generic, sizeof address) : ::connect(fd, generic, sizeof address);
  const int err = done == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

int attempt(const std::string& what, const std::string& path, const std::string& second) {
  if (what == "read")
    return try_read(path);
  if (what == "write")
    return try_write(path);
  if (what == "mkdir")
    return ::mkdir(path.c_str(), 0755) == 0 ? 0 : errno;
  if (what == "symlink")
    return ::symlink("/", path.c_str()) == 0 ? 0 : errno;
  if (what == "fifo")
    return ::mkfifo(path.c_str(), 0644) == 0 ? 0 : errno;
  if (what == "socket")
    return try_socket(path, true);
  if (what == "connect")
    return try_socket(path, false);
  if (what == "rename")
    return ::rename(path.c_str(), second.c_str()) == 0 ? 0 : errno;
  return EINVAL;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  std::string facts = "fds";
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(fds);
    while (const dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] != '.' && std::stoi(entry->d_name) != own)
        facts += std::string(" ") + entry->d_name;
    }
    ::closedir(fds);
  }
  facts += "\npgid " + std::string(::getpgrp() == ::getpid() ? "own" : "shared");
  char cwd[4096] = {};
  facts += "\ncwd " + std::string(::getcwd(cwd, sizeof cwd) ? cwd : "?");
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("NoNewPrivs:"))
      facts += "\nnnp " + line.substr(line.find_first_not_of(" \t", 11));
  }
  std::string lines = facts + "\n";
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t colon = arg.find(':');
    const size_t second = arg.find(':', colon + 1);
    const std::string what = arg.substr(0, colon);
    const std::string path =
        arg.substr(colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1);
    const std::string other = second == std::string::npos ? "" : arg.substr(second + 1);
    lines += what + " " + path + " " + std::to_string(attempt(what, path, other)) + "\n";
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << lines;
  return out.good() ? 0 : 3;
}

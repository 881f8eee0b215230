#include "gamefiles/root_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

#include "base/safe_path.h"
#include "gamefiles/root_dir_testing.h"

namespace qz::gamefiles {

namespace fs = std::filesystem;

struct ScopedFileFault::Entry {
  FileOp op;
  fs::path path;
  int code;
  std::atomic<size_t> hits{0};
};

namespace {

// Test seams (root_dir_testing.h).
std::atomic<int> g_component_walks{0};
std::atomic<bool> g_faults_armed{false};
std::mutex g_faults_mutex;
std::vector<std::shared_ptr<ScopedFileFault::Entry>> g_faults;  // under g_faults_mutex

// Set once openat2 turned out to be missing (an old kernel, or a filter that refuses it).
std::atomic<bool> g_openat2_missing{false};

std::optional<OsError> injected_fault(FileOp op, const fs::path& root, std::string_view rel) {
  if (!g_faults_armed.load(std::memory_order_relaxed))
    return std::nullopt;
  const fs::path full = rel.empty() ? root : root / rel;
  std::lock_guard lock(g_faults_mutex);
  for (const auto& fault : g_faults) {
    if (fault->op == op && fault->path == full) {
      fault->hits.fetch_add(1);
      return OsError::from_code(fault->code);
    }
  }
  return std::nullopt;
}

std::unexpected<OsError> os_failure(int code) {
  return std::unexpected(OsError::from_code(code));
}

OsResult<void> checked(std::string_view rel) {
  if (Result<void> ok = check_relative_path(rel, Backslash::kNameChar); !ok)
    return std::unexpected(OsError::without_code(std::move(ok.error())));
  return {};
}

// After opening `name` as a directory without following failed with ENOTDIR: a symbolic link
// there reads as openat2 has it, "Too many levels of symbolic links".
int walk_error(int at, const char* name, int err) {
  struct stat st;
  if (err == ENOTDIR && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return ELOOP;
  return err;
}

// Opens the directory `rel` (checked, not empty) beneath `root` as an O_PATH descriptor, one
// component at a time, none followed: O_NOFOLLOW with O_PATH opens a link itself, which
// O_DIRECTORY then refuses. With `create`, each missing directory is made on the way.
OsResult<UniqueFd> walk_dirs(int root, const std::string& rel, bool create) {
  UniqueFd dir;
  int at = root;
  for (size_t start = 0; start <= rel.size();) {
    size_t slash = std::min(rel.find('/', start), rel.size());
    std::string name = rel.substr(start, slash - start);
    if (create && ::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST)
      return os_failure(errno);
    int fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      return os_failure(walk_error(at, name.c_str(), errno));
    dir.reset(fd);
    at = fd;
    start = slash + 1;
  }
  return dir;
}

// Opens the directory `rel` (checked, not empty) beneath `root` as an O_PATH descriptor: with
// openat2 in one call, else by the walk.
OsResult<UniqueFd> open_dir_beneath(int root, const std::string& rel) {
  if (g_component_walks.load(std::memory_order_relaxed) == 0 &&
      !g_openat2_missing.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    for (;;) {
      long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
      if (fd >= 0)
        return UniqueFd(static_cast<int>(fd));
      // EAGAIN: a rename raced the resolution; it is safe to ask again.
      if (errno == EINTR || errno == EAGAIN)
        continue;
      if (errno != ENOSYS && errno != EPERM)
        return os_failure(errno);
      g_openat2_missing.store(true);
      break;
    }
  }
  return walk_dirs(root, rel, /*create=*/false);
}

// Where the last component of a checked `rel` lives: the directory that holds it (the root
// itself, or an opened directory beneath it) and the component's name.
struct Place {
  UniqueFd owned;
  int dir;
  std::string leaf;
};

OsResult<Place> place_of(int root, std::string_view rel) {
  if (OsResult<void> ok = checked(rel); !ok)
    return std::unexpected(std::move(ok.error()));
  const size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos)
    return Place{UniqueFd(), root, std::string(rel)};
  OsResult<UniqueFd> parent = open_dir_beneath(root, std::string(rel.substr(0, slash)));
  if (!parent)
    return std::unexpected(std::move(parent.error()));
  const int dir = parent->get();
  return Place{std::move(*parent), dir, std::string(rel.substr(slash + 1))};
}

// What every operation does first: the fault hook, the path check, and the directory that holds
// the last component.
OsResult<Place> resolve(FileOp op, const fs::path& root_path, int root, std::string_view rel) {
  if (std::optional<OsError> fault = injected_fault(op, root_path, rel))
    return std::unexpected(std::move(*fault));
  return place_of(root, rel);
}

// The answer of a system call that returns 0, or -1 with errno.
OsResult<void> done(int rc) {
  if (rc != 0)
    return os_failure(errno);
  return {};
}

FileKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode))
    return FileKind::kRegular;
  if (S_ISDIR(mode))
    return FileKind::kDirectory;
  if (S_ISLNK(mode))
    return FileKind::kSymlink;
  return FileKind::kOther;
}

std::optional<FileKind> kind_of_dirent(int dir, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return FileKind::kRegular;
    case DT_DIR:
      return FileKind::kDirectory;
    case DT_LNK:
      return FileKind::kSymlink;
    case DT_UNKNOWN: {
      // Some file systems do not say: ask, without following.
      struct stat st;
      if (::fstatat(dir, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
      return kind_of_mode(st.st_mode);
    }
    default:
      return FileKind::kOther;
  }
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

ScopedFileFault::ScopedFileFault(FileOp op, fs::path path, int code)
    : entry_(std::make_shared<Entry>(op, std::move(path), code)) {
  std::lock_guard lock(g_faults_mutex);
  g_faults.push_back(entry_);
  g_faults_armed.store(true);
}

ScopedFileFault::~ScopedFileFault() {
  std::lock_guard lock(g_faults_mutex);
  std::erase(g_faults, entry_);
  g_faults_armed.store(!g_faults.empty());
}

size_t ScopedFileFault::hits() const {
  return entry_->hits.load();
}

ScopedComponentWalk::ScopedComponentWalk() {
  g_component_walks.fetch_add(1);
}

ScopedComponentWalk::~ScopedComponentWalk() {
  g_component_walks.fetch_sub(1);
}

OsResult<RootDir> RootDir::open(fs::path root) {
  UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid())
    return os_failure(errno);
  return RootDir(std::move(root), std::move(fd));
}

OsResult<FileFacts> RootDir::stat(std::string_view rel) const {
  OsResult<Place> place = resolve(FileOp::kStat, path_, fd_.get(), rel);
  if (!place)
    return std::unexpected(std::move(place.error()));
  struct statx stx;
  constexpr unsigned kMask =
      STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_MTIME;
  if (::statx(place->dir, place->leaf.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kMask,
              &stx) != 0)
    return os_failure(errno);
  return FileFacts{
      .kind = kind_of_mode(stx.stx_mode),
      .size = stx.stx_size,
      .link_count = stx.stx_nlink,
      .modified = windows_file_time(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec),
      .id = FileId{FileId::Inode{makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino}},
  };
}

OsResult<UniqueFd> RootDir::open_read(std::string_view rel) const {
  OsResult<Place> place = resolve(FileOp::kOpenRead, path_, fd_.get(), rel);
  if (!place)
    return std::unexpected(std::move(place.error()));
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused just below.
  UniqueFd fd(::openat(place->dir, place->leaf.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid())
    return os_failure(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0)
    return os_failure(errno);
  if (!S_ISREG(st.st_mode))
    return std::unexpected(OsError::without_code("not a regular file"));
  return fd;
}

OsResult<UniqueFd> RootDir::create(std::string_view rel) const {
  OsResult<Place> place = resolve(FileOp::kCreate, path_, fd_.get(), rel);
  if (!place)
    return std::unexpected(std::move(place.error()));
  UniqueFd fd(::openat(place->dir, place->leaf.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid())
    return os_failure(errno);
  return fd;
}

OsResult<std::vector<DirEntry>> RootDir::list(std::string_view rel) const {
  if (std::optional<OsError> fault = injected_fault(FileOp::kList, path_, rel))
    return std::unexpected(std::move(*fault));
  UniqueFd fd;
  if (rel.empty()) {
    fd.reset(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
      return os_failure(errno);
  } else {
    OsResult<Place> place = place_of(fd_.get(), rel);
    if (!place)
      return std::unexpected(std::move(place.error()));
    fd.reset(
        ::openat(place->dir, place->leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
      return os_failure(walk_error(place->dir, place->leaf.c_str(), errno));
  }
  std::unique_ptr<DIR, CloseDir> dir(::fdopendir(fd.get()));
  if (!dir)
    return os_failure(errno);
  fd.release();  // the DIR owns it now
  std::vector<DirEntry> entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    if (std::optional<FileKind> kind = kind_of_dirent(::dirfd(dir.get()), *entry))
      entries.push_back(DirEntry{std::string(name), *kind});
  }
  return entries;
}

OsResult<void> RootDir::make_dirs(std::string_view rel) const {
  if (std::optional<OsError> fault = injected_fault(FileOp::kMakeDirs, path_, rel))
    return std::unexpected(std::move(*fault));
  if (OsResult<void> ok = checked(rel); !ok)
    return ok;
  const std::string path(rel);
  // Usually it is there already: one resolution answers.
  OsResult<UniqueFd> dir = open_dir_beneath(fd_.get(), path);
  if (!dir && dir.error().code == ENOENT)
    dir = walk_dirs(fd_.get(), path, /*create=*/true);
  if (!dir)
    return std::unexpected(std::move(dir.error()));
  return {};
}

OsResult<void> RootDir::unlink(std::string_view rel) const {
  OsResult<Place> place = resolve(FileOp::kUnlink, path_, fd_.get(), rel);
  if (!place)
    return std::unexpected(std::move(place.error()));
  return done(::unlinkat(place->dir, place->leaf.c_str(), 0));
}

OsResult<void> RootDir::remove_dir(std::string_view rel) const {
  OsResult<Place> place = resolve(FileOp::kRemoveDir, path_, fd_.get(), rel);
  if (!place)
    return std::unexpected(std::move(place.error()));
  return done(::unlinkat(place->dir, place->leaf.c_str(), AT_REMOVEDIR));
}

OsResult<void> RootDir::link(std::string_view from,
                             const RootDir& to_root,
                             std::string_view to) const {
  OsResult<Place> source = resolve(FileOp::kLink, path_, fd_.get(), from);
  if (!source)
    return std::unexpected(std::move(source.error()));
  OsResult<Place> target = resolve(FileOp::kLink, to_root.path_, to_root.fd_.get(), to);
  if (!target)
    return std::unexpected(std::move(target.error()));
  // Flags 0: a link at `from` is linked as itself, never followed.
  return done(::linkat(source->dir, source->leaf.c_str(), target->dir, target->leaf.c_str(), 0));
}

OsResult<void> RootDir::rename(std::string_view from,
                               const RootDir& to_root,
                               std::string_view to) const {
  OsResult<Place> source = resolve(FileOp::kRename, path_, fd_.get(), from);
  if (!source)
    return std::unexpected(std::move(source.error()));
  OsResult<Place> target = resolve(FileOp::kRename, to_root.path_, to_root.fd_.get(), to);
  if (!target)
    return std::unexpected(std::move(target.error()));
  return done(::renameat(source->dir, source->leaf.c_str(), target->dir, target->leaf.c_str()));
}

OsResult<void> RootDir::rename_new(std::string_view from, std::string_view to) const {
  OsResult<Place> source = resolve(FileOp::kRename, path_, fd_.get(), from);
  if (!source)
    return std::unexpected(std::move(source.error()));
  OsResult<Place> target = resolve(FileOp::kRename, path_, fd_.get(), to);
  if (!target)
    return std::unexpected(std::move(target.error()));
  return done(::renameat2(source->dir, source->leaf.c_str(), target->dir, target->leaf.c_str(),
                          RENAME_NOREPLACE));
}

}  // namespace qz::gamefiles

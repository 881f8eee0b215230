/*
 * Builds a Landlock ruleset from the caller's grants and a baseline of system paths. The kernel's
 * version decides which rights are handled; a handled right is denied wherever no rule allows it,
 * and rights_of fits each entry's access to that set. Entries hold open descriptors, so a rule
 * binds to the object that was opened, whatever its path names later. The ruleset restricts
 * nothing by itself: a process has to enforce it.
 */
#include "platform/landlock_policy.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/errno_text.h"

namespace qz::platform::landlock {

namespace fs = std::filesystem;

namespace {

// Rights of later kernels than the headers this is built with know.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

constexpr uint64_t kReadNoExecuteRights =
    LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t kReadRights = kReadNoExecuteRights | LANDLOCK_ACCESS_FS_EXECUTE;
constexpr uint64_t kWriteRights = kReadRights | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                  LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_DIR |
                                  LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                  LANDLOCK_ACCESS_FS_TRUNCATE | LANDLOCK_ACCESS_FS_REFER;
// Creating symlinks is the one right that a Wine prefix has beyond plain write access.
constexpr uint64_t kWinePrefixRights = kWriteRights | LANDLOCK_ACCESS_FS_MAKE_SYM;
// What a rule on a file (not a directory) may hold.
constexpr uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                 LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE;

uint64_t all_rights(Access access) {
  switch (access) {
    case Access::kRead:
      return kReadRights;
    case Access::kWrite:
      return kWriteRights;
    case Access::kWinePrefix:
      return kWinePrefixRights;
    case Access::kReadNoExecute:
      return kReadNoExecuteRights;
    case Access::kEvery:
      // All bits, even ones the kernel does not know; rights_of cuts them down to the handled set.
      return ~uint64_t{0};
  }
  return 0;
}

// Adds a baseline entry for `path` when it is there.
void add_if_present(std::vector<Entry>& out, const fs::path& path, Access access) {
  if (path.empty() || !path.is_absolute())
    return;
  // A path that is missing or cannot be opened is passed over without an error. Links are followed
  // because /bin and /lib are links into /usr on many systems.
  if (Result<Entry> entry = open_entry(path, access, /*follow=*/true))
    out.push_back(std::move(*entry));
}

}  // namespace

long kernel_abi() {
  // With this flag, a null attribute and size 0, the call returns the version and creates no
  // ruleset. It returns -1 when the kernel has no Landlock or it is disabled, which handled_rights
  // turns into 0.
  return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
}

uint64_t handled_rights(long abi) {
  if (abi < 1)
    return 0;
  // Doubling the highest right and taking away 1 sets every bit up to it: 1 << 12 gives 0x1FFF.
  // Versions 2 and 3 then give 0x3FFF and 0x7FFF; higher versions add nothing here.
  uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // version 1: execute to make_sym
  if (abi >= 2)
    rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3)
    rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  return rights;
}

uint64_t rights_of(Access access, uint64_t handled, bool is_dir) {
  // The kernel rejects a rule with rights that its ruleset does not handle, or with directory
  // rights on a file. So kRead on a regular file comes down to read and execute, without READ_DIR.
  uint64_t rights = all_rights(access) & handled;
  if (!is_dir)
    rights &= kFileRights;
  return rights;
}

Result<Entry> open_entry(const fs::path& path, Access access, bool follow) {
  int flags = O_PATH | O_CLOEXEC;
  // Together with O_PATH this does not fail on a symlink in the last place but opens the link
  // itself. The type check below then refuses it with ELOOP.
  if (!follow)
    flags |= O_NOFOLLOW;
  Entry entry;
  entry.access = access;
  entry.at.reset(::open(path.c_str(), flags));
  struct stat st {};
  if (!entry.at.valid() || ::fstat(entry.at.get(), &st) != 0)
    return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
    return fail(os_error_text(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR));
  entry.dev = st.st_dev;
  entry.ino = st.st_ino;
  entry.is_dir = S_ISDIR(st.st_mode);
  return entry;
}

bool same_object(const Entry& entry, const fs::path& path) {
  struct stat st {};
  // lstat does not follow a link, so a symlink now at the path does not match even if it leads to
  // the same object. The entry's open descriptor keeps the inode number from being reused for
  // another file.
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == entry.dev && st.st_ino == entry.ino &&
         S_ISDIR(st.st_mode) == entry.is_dir;
}

std::vector<Entry> baseline_entries() {
  std::vector<Entry> out;
  for (const char* dir : {"/usr", "/bin", "/sbin", "/etc", "/opt"})
    add_if_present(out, dir, Access::kRead);
  std::error_code error;
  for (fs::directory_iterator it("/", error), end; !error && it != end; it.increment(error)) {
    // Takes in /lib and variants such as /lib64, whichever the system has.
    if (it->path().filename().string().starts_with("lib"))
      add_if_present(out, it->path(), Access::kRead);
  }
  for (const char* dir : {"/proc", "/sys"})
    add_if_present(out, dir, Access::kReadNoExecute);
  for (const char* dir : {"/dev", "/tmp"})
    add_if_present(out, dir, Access::kEvery);
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir)
    add_if_present(out, tmpdir, Access::kEvery);
  // A set XAUTHORITY decides alone: if its file is missing, the one in HOME is not tried.
  if (const char* authority = std::getenv("XAUTHORITY"); authority && *authority) {
    add_if_present(out, authority, Access::kReadNoExecute);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    add_if_present(out, fs::path(home) / ".Xauthority", Access::kReadNoExecute);
  }
  return out;
}

Result<UniqueFd> build_ruleset(uint64_t handled, std::span<const Entry* const> grants) {
  // The handled set must not be 0, as the kernel refuses an empty ruleset. Fields not named here
  // are zero, so nothing else is restricted.
  landlock_ruleset_attr attr{.handled_access_fs = handled};
  UniqueFd ruleset(
      static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, uint32_t{0})));
  if (!ruleset.valid())
    return fail(fmt::format("cannot create a Landlock ruleset: {}", os_error_text(errno)));
  const auto add = [&](const Entry& entry) -> Result<void> {
    const uint64_t rights = rights_of(entry.access, handled, entry.is_dir);
    // The kernel refuses a rule without rights, so such an entry is skipped and its path stays
    // denied.
    if (rights == 0)
      return {};
    landlock_path_beneath_attr beneath{.allowed_access = rights, .parent_fd = entry.at.get()};
    if (::syscall(SYS_landlock_add_rule, ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) !=
        0)
      return fail(fmt::format("cannot add a Landlock rule: {}", os_error_text(errno)));
    return {};
  };
  // The pointers must not be null. On failure the ruleset's descriptor is closed by its owner on
  // return.
  for (const Entry* entry : grants) {
    if (Result<void> added = add(*entry); !added)
      return std::unexpected(std::move(added.error()));
  }
  // Rights of rules add up, so the order of the two loops does not matter, and a read grant
  // beneath /tmp does not narrow the baseline's full access there. The rules outlast these
  // temporary entries and their descriptors.
  for (const Entry& entry : baseline_entries()) {
    if (Result<void> added = add(entry); !added)
      return std::unexpected(std::move(added.error()));
  }
  return ruleset;
}

}  // namespace qz::platform::landlock

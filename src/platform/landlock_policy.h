// The pieces of a Landlock policy: the rights a grant gives, mapped to what the running kernel's
// Landlock knows; an entry of the grant list (a file or directory held open, so a rule is made
// for that very inode, never for whatever later takes its path); the fixed baseline every
// sandboxed program gets; and the ruleset built from a grant list and the baseline, ready to be
// applied with landlock_restrict_self.
//
// Rights by grant:
//   - read: read files, list directories, execute (on a file only the file rights);
//   - write: read, plus write files, make regular files and directories, remove files and
//     directories, truncate, and move between trees holding the same rights (Landlock refuses a
//     move that would widen a file's access). Never symbolic links, FIFOs, sockets or device
//     nodes: the launcher itself reads the player's folders;
//   - Wine prefix: write plus symbolic links (Wine keeps its drive letters as links there).
// Rights the kernel's Landlock lacks are dropped. Network rights, device ioctls and scopes are
// not handled, so they stay open (the game reaches the link's socket and the display).
//
// Baseline: read and execute on /usr, /bin, /sbin, every /lib*, /etc and /opt; read on /proc and
// /sys; every handled right on /dev, /tmp and $TMPDIR (Wine's server lives there); read on the
// display's authority file ($XAUTHORITY, else ~/.Xauthority). A path that is missing is left out;
// system links (/lib -> usr/lib) and the environment's paths are followed.
//
// Threads: free functions without shared state; the environment is read when the baseline is
// made.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace qz::platform::landlock {

enum class Access { kRead, kWrite, kWinePrefix, kReadNoExecute, kEvery };

// The Landlock version of the running kernel; 0 or less without Landlock (errno says why).
long kernel_abi();
// Every file-system right of `abi` that this layer handles (the policy denies what it does not
// grant of these).
uint64_t handled_rights(long abi);
// The rights of `access` among `handled`, only file rights when `is_dir` is false.
uint64_t rights_of(Access access, uint64_t handled, bool is_dir);

// One entry of a grant list: the file or directory at the path when it was granted.
struct Entry {
  UniqueFd at;  // O_PATH
  dev_t dev = 0;
  ino_t ino = 0;
  bool is_dir = false;
  Access access = Access::kRead;
};

// Opens `path` for an entry (O_PATH; its last component not followed when `follow` is false).
// Only a directory or a regular file is an entry. Fails with the system's text, "Not a
// directory or regular file (os error 20)"-like for anything else.
Result<Entry> open_entry(const std::filesystem::path& path, Access access, bool follow);

// Whether `path` (not followed) is the very file or directory `entry` holds.
bool same_object(const Entry& entry, const std::filesystem::path& path);

// The baseline's entries, read from the environment now.
std::vector<Entry> baseline_entries();

// A ruleset over `handled` with a rule for each of `grants` and of the baseline; fails with
// "cannot create a Landlock ruleset: {}" or "cannot add a Landlock rule: {}" (the system's
// text). The descriptor is close-on-exec.
Result<UniqueFd> build_ruleset(uint64_t handled, std::span<const Entry* const> grants);

}  // namespace qz::platform::landlock

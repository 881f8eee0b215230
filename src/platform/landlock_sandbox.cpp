/*
 * Keeps for each token a locked map from path to an opened file-system entry, and builds a new
 * Landlock ruleset from that map whenever the token is probed, tested or asked for its
 * restriction. The registry holds policies weakly by sid and the token holds the lasting strong
 * reference, so a grant made by sid reaches a policy only while its token lives. Grant calls look
 * the policy up under the registry's lock, then change its map under the policy's own. A ruleset
 * shows the map as it stood when built, so grants have to come before restriction().
 */
#include "platform/landlock_sandbox.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "base/errno_text.h"
#include "base/unique_fd.h"
#include "platform/landlock_policy.h"

namespace qz::platform {

namespace fs = std::filesystem;

using landlock::Access;

// One token's policy: its grant list, by the path each grant was made for.
struct LandlockSandbox::Policy {
  uint64_t handled = 0;
  // Written before the policy is shared and not changed afterwards, so the token can return a
  // reference to it without the lock.
  std::string sid;
  mutable std::mutex mu;
  std::map<fs::path, landlock::Entry> grants;

  Result<void> grant(const fs::path& path, Access access) {
    // Opened before the lock is taken, so slow file-system access holds up no other thread, and a
    // failure leaves an earlier grant for this path in place.
    Result<landlock::Entry> entry = landlock::open_entry(path, access, /*follow=*/false);
    if (!entry)
      return fail(fmt::format("grant_path {}: {}", path.string(), entry.error()));
    std::lock_guard lock(mu);
    // Replaces, never merges: a read grant after a write grant on the same path leaves read only.
    grants.insert_or_assign(path, std::move(*entry));
    return {};
  }

  Result<bool> ensure(const fs::path& path, Access access) {
    {
      std::lock_guard lock(mu);
      // Path, access and inode must all match. Paths compare as written, so "Data/../Data" is
      // another key than "Data"; write held while read is asked for is also a mismatch and gets
      // replaced.
      if (const auto it = grants.find(path); it != grants.end() && it->second.access == access &&
                                             landlock::same_object(it->second, path))
        return false;
    }
    // The lock is released by now because grant() takes it itself. Two threads that both miss will
    // both grant; the later entry stays and both report true.
    if (Result<void> granted = grant(path, access); !granted)
      return std::unexpected(std::move(granted.error()));
    return true;
  }

  Result<UniqueFd> ruleset() const {
    // Held until the ruleset is built, since `entries` points into the map and a grant on another
    // thread could replace an entry being read.
    std::lock_guard lock(mu);
    std::vector<const landlock::Entry*> entries;
    entries.reserve(grants.size());
    for (const auto& [path, entry] : grants)
      entries.push_back(&entry);
    return landlock::build_ruleset(handled, entries);
  }

  // Runs on the throw-away thread: restricts it with `ruleset`, then opens `path` for reading.
  static std::string probe_on_this_thread(int ruleset, const fs::path& path) {
    // Without no_new_privs the kernel refuses the restriction to an unprivileged thread, so it is
    // set first. Neither step can be undone.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0)
      return "impersonate failed";
    // Non-blocking, so that a FIFO cannot hold the probe; a directory needs O_DIRECTORY.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    struct stat st {};
    // Landlock does not restrict stat, so this works on denied paths too; if it fails, the open
    // below reports the cause.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      flags |= O_DIRECTORY;
    const UniqueFd file(::open(path.c_str(), flags));
    if (!file.valid())
      return fmt::format("DENIED ({})", os_error_text(errno));
    return "OK (readable)";
  }
};

namespace {

class LandlockToken : public SandboxToken {
 public:
  explicit LandlockToken(std::shared_ptr<LandlockSandbox::Policy> policy)
      : policy_(std::move(policy)) {}

  const std::string& sid() const override { return policy_->sid; }

  std::string probe_path_read(const fs::path& path) const override {
    std::string answer = "impersonate failed";
    Result<UniqueFd> ruleset = policy_->ruleset();
    if (!ruleset)
      return answer;
    try {
      // The lambda borrows locals by reference; joining at once keeps them alive and makes its
      // write to `answer` visible here.
      std::thread probe(
          [&] { answer = LandlockSandbox::Policy::probe_on_this_thread(ruleset->get(), path); });
      probe.join();
    } catch (const std::system_error&) {
      // No thread to apply the policy on: the answer stays "impersonate failed".
    }
    return answer;
  }

  Result<UniqueFd> restriction() const override { return policy_->ruleset(); }

  bool can_apply() const override {
    Result<UniqueFd> ruleset = policy_->ruleset();
    if (!ruleset)
      return false;
    bool applied = false;
    try {
      // Applying is a separate system call that can be refused even when the ruleset was built, so
      // it is really tried.
      std::thread apply([&] {
        applied = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                  ::syscall(SYS_landlock_restrict_self, ruleset->get(), 0) == 0;
      });
      apply.join();
    } catch (const std::system_error&) {
      // No thread to apply it on: it counts as not applying.
    }
    return applied;
  }

 private:
  std::shared_ptr<LandlockSandbox::Policy> policy_;
};

}  // namespace

LandlockSandbox::LandlockSandbox() = default;
LandlockSandbox::~LandlockSandbox() = default;

Result<std::unique_ptr<SandboxToken>> LandlockSandbox::create_restricted_token() {
  const long abi = landlock::kernel_abi();
  if (abi < 1)
    return fail(fmt::format("Landlock is not available: {}", os_error_text(errno)));
  auto policy = std::make_shared<Policy>();
  policy->handled = landlock::handled_rights(abi);
  // A ruleset made now shows that one can be made at all.
  if (Result<UniqueFd> ruleset = policy->ruleset(); !ruleset)
    return std::unexpected(std::move(ruleset.error()));

  std::lock_guard lock(mu_);
  // Lapsed entries are swept here, when the next token is made, not when a token goes.
  std::erase_if(policies_, [](const auto& entry) { return entry.second.expired(); });
  // The counter rises under the lock and is never reused: the first two sids in process 4321 are
  // "landlock:4321:1" and "landlock:4321:2".
  policy->sid = fmt::format("landlock:{}:{}", ::getpid(), ++tokens_made_);
  policies_.emplace(policy->sid, policy);
  return std::make_unique<LandlockToken>(std::move(policy));
}

std::shared_ptr<LandlockSandbox::Policy> LandlockSandbox::find(std::string_view sid) {
  std::lock_guard lock(mu_);
  const auto it = policies_.find(sid);
  // The strong reference keeps the policy alive through the caller's grant, even if the token goes
  // meanwhile.
  return it != policies_.end() ? it->second.lock() : nullptr;
}

int LandlockSandbox::grant_game_user_dirs(const fs::path& vault,
                                          std::string_view sid,
                                          const fs::path& game_dir,
                                          bool repair) {
  const fs::path settings = game_dir / "Settings";
  const fs::path screenshot = game_dir / "ScreenShot";
  for (const fs::path* dir : {&vault, &game_dir, &settings, &screenshot}) {
    std::error_code ignored;
    // An error needs no handling here: a folder that could not be made fails the directory check
    // below and is not counted.
    fs::create_directories(*dir, ignored);
  }
  const std::shared_ptr<Policy> policy = find(sid);
  if (!policy)
    return 0;
  struct Grant {
    const fs::path& path;
    Access access;
  };
  // Landlock adds up the rights of the rules along a path, so "Settings" gains write while its
  // siblings under the game directory keep read only.
  const std::array<Grant, 4> grants = {{
      {vault, Access::kRead},
      {game_dir, Access::kRead},
      {settings, Access::kWrite},
      {screenshot, Access::kWrite},
  }};
  int held = 0;
  for (const Grant& grant : grants) {
    // Only directories: a file at one of these paths holds nothing.
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(grant.path, error)))
      continue;
    // ensure() yields false for a grant already held, which still counts, so has_value() is asked
    // and not the bool.
    const bool ok = repair ? policy->grant(grant.path, grant.access).has_value()
                           : policy->ensure(grant.path, grant.access).has_value();
    held += ok ? 1 : 0;
  }
  return held;
}

Result<void> LandlockSandbox::grant_path(std::string_view sid, const fs::path& path, bool write) {
  const std::shared_ptr<Policy> policy = find(sid);
  if (!policy)
    return fail(fmt::format("grant_path {}: no such sandbox", path.string()));
  return policy->grant(path, write ? Access::kWrite : Access::kRead);
}

Result<bool> LandlockSandbox::ensure_path_grant(std::string_view sid,
                                                const fs::path& path,
                                                bool write) {
  const std::shared_ptr<Policy> policy = find(sid);
  if (!policy)
    return fail(fmt::format("grant_path {}: no such sandbox", path.string()));
  return policy->ensure(path, write ? Access::kWrite : Access::kRead);
}

// The prefix has to exist before it is granted, since an entry holds an inode. mkdir makes one
// level only, so the parent must be there already.
Result<void> LandlockSandbox::grant_wine(std::string_view sid,
                                         const fs::path& prefix,
                                         const fs::path& relay) {
  const std::shared_ptr<Policy> policy = find(sid);
  if (!policy)
    return fail(fmt::format("grant_path {}: no such sandbox", prefix.string()));
  // Made by us when missing, so only its owner can enter it.
  if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("grant_path {}: {}", prefix.string(), os_error_text(errno)));
  if (Result<void> granted = policy->grant(prefix, Access::kWinePrefix); !granted)
    return granted;
  return policy->grant(relay, Access::kRead);
}

}  // namespace qz::platform

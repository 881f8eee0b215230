#include "platform/landlock_sandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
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

namespace qz::platform {

namespace fs = std::filesystem;

namespace {

// Rights of later kernels than the headers this is built with know.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

constexpr uint64_t kReadAccess =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t kWriteAccess = kReadAccess | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                  LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                                  LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                                  LANDLOCK_ACCESS_FS_REFER | LANDLOCK_ACCESS_FS_TRUNCATE;

// Every file-system right of the kernel's Landlock version that this layer knows: the policy
// handles them all, so whatever it does not grant is denied.
uint64_t handled_access(long abi) {
  uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // version 1: execute to make_sym
  if (abi >= 2)
    rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3)
    rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  return rights;
}

long landlock_abi() {
  return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
}

}  // namespace

// One token's policy: its ruleset and the rules put into it, by the path they were made for.
struct LandlockSandbox::Policy {
  struct Rule {
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t access = 0;
  };

  UniqueFd ruleset;
  uint64_t handled = 0;
  std::string sid;
  std::mutex mu;
  std::map<fs::path, Rule> rules;

  // Whether `path` holds `wanted` afterwards; see the header for check and repair.
  bool grant(const fs::path& path, uint64_t wanted, bool follow_link, bool repair) {
    wanted &= handled;
    int flags = O_PATH | O_CLOEXEC | O_DIRECTORY;
    if (!follow_link)
      flags |= O_NOFOLLOW;
    const UniqueFd dir(::open(path.c_str(), flags));
    struct stat st {};
    if (!dir.valid() || ::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode))
      return false;
    std::lock_guard lock(mu);
    if (const auto it = rules.find(path); it != rules.end() && !repair) {
      const Rule& rule = it->second;
      return rule.dev == st.st_dev && rule.ino == st.st_ino && (rule.access & wanted) == wanted;
    }
    landlock_path_beneath_attr beneath{.allowed_access = wanted, .parent_fd = dir.get()};
    if (::syscall(SYS_landlock_add_rule, ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) !=
        0)
      return false;
    rules[path] = Rule{.dev = st.st_dev, .ino = st.st_ino, .access = wanted};
    return true;
  }

  // Runs on the throw-away thread: restricts it, then opens `path` for reading.
  std::string probe_on_this_thread(const fs::path& path) const {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0)
      return "impersonate failed";
    // Non-blocking, so that a FIFO cannot hold the probe; a directory needs O_DIRECTORY.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    struct stat st {};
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
    try {
      std::thread probe([&] { answer = policy_->probe_on_this_thread(path); });
      probe.join();
    } catch (const std::system_error&) {
      // No thread to apply the policy on: the answer stays "impersonate failed".
    }
    return answer;
  }

 private:
  std::shared_ptr<LandlockSandbox::Policy> policy_;
};

}  // namespace

LandlockSandbox::LandlockSandbox() = default;
LandlockSandbox::~LandlockSandbox() = default;

Result<std::unique_ptr<SandboxToken>> LandlockSandbox::create_restricted_token() {
  const long abi = landlock_abi();
  if (abi < 1)
    return fail(fmt::format("Landlock is not available: {}", os_error_text(errno)));
  auto policy = std::make_shared<Policy>();
  policy->handled = handled_access(abi);
  landlock_ruleset_attr attr{.handled_access_fs = policy->handled};
  policy->ruleset.reset(
      static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, uint32_t{0})));
  if (!policy->ruleset.valid())
    return fail(fmt::format("cannot create a Landlock ruleset: {}", os_error_text(errno)));

  std::lock_guard lock(mu_);
  std::erase_if(policies_, [](const auto& entry) { return entry.second.expired(); });
  policy->sid = fmt::format("landlock:{}:{}", ::getpid(), ++tokens_made_);
  policies_.emplace(policy->sid, policy);
  return std::make_unique<LandlockToken>(std::move(policy));
}

int LandlockSandbox::grant_game_user_dirs(const fs::path& vault,
                                          std::string_view sid,
                                          const fs::path& game_dir,
                                          bool repair) {
  const fs::path settings = game_dir / "Settings";
  const fs::path screenshot = game_dir / "ScreenShot";
  for (const fs::path* dir : {&vault, &game_dir, &settings, &screenshot}) {
    std::error_code ignored;
    fs::create_directories(*dir, ignored);
  }

  std::shared_ptr<Policy> policy;
  {
    std::lock_guard lock(mu_);
    if (const auto it = policies_.find(sid); it != policies_.end())
      policy = it->second.lock();
  }
  if (!policy)
    return 0;

  struct Grant {
    const fs::path& path;
    uint64_t access;
    bool follow_link;
  };
  const std::array<Grant, 4> grants = {{
      {vault, kReadAccess, true},
      {game_dir, kReadAccess, true},
      {settings, kWriteAccess, false},
      {screenshot, kWriteAccess, false},
  }};
  int held = 0;
  for (const Grant& grant : grants)
    held += policy->grant(grant.path, grant.access, grant.follow_link, repair) ? 1 : 0;
  return held;
}

}  // namespace qz::platform

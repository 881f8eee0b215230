// A sandbox whose answers a test sets, for machines or cases the real policy cannot show.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/sandbox.h"

namespace qz::platform::testing {

class ScriptedSandbox : public Sandbox {
 public:
  // Paths the token cannot read, until a repairing grant clears them when `repair_fixes` is set.
  std::set<std::filesystem::path> unreadable;
  bool repair_fixes = false;
  // Whether a token's policy can be applied.
  bool applies = true;
  // What create_restricted_token fails with; empty: it succeeds.
  std::string token_failure;
  // What grant_game_user_dirs answers.
  int granted = 4;
  std::atomic<int> grant_calls{0};
  std::atomic<int> repair_calls{0};

  Result<std::unique_ptr<SandboxToken>> create_restricted_token() override {
    if (!token_failure.empty())
      return std::unexpected(token_failure);
    return std::make_unique<Token>(*this);
  }

  int grant_game_user_dirs(const std::filesystem::path&,
                           std::string_view,
                           const std::filesystem::path&,
                           bool repair) override {
    ++grant_calls;
    if (repair) {
      ++repair_calls;
      if (repair_fixes) {
        std::lock_guard lock(mu_);
        unreadable.clear();
      }
    }
    return granted;
  }

  // The launch's grants, as "grant read <path>", "ensure write <path>", "wine <prefix> <relay>",
  // in their order. A path in `failing` fails with "grant_path <path>: scripted".
  std::vector<std::string> calls;
  std::set<std::filesystem::path> failing;

  Result<void> grant_path(std::string_view,
                          const std::filesystem::path& path,
                          bool write) override {
    return record("grant", path, write);
  }
  Result<bool> ensure_path_grant(std::string_view,
                                 const std::filesystem::path& path,
                                 bool write) override {
    Result<void> done = record("ensure", path, write);
    if (!done)
      return std::unexpected(std::move(done.error()));
    return true;
  }
  Result<void> grant_wine(std::string_view,
                          const std::filesystem::path& prefix,
                          const std::filesystem::path& relay) override {
    std::lock_guard lock(mu_);
    calls.push_back("wine " + prefix.string() + " " + relay.string());
    return {};
  }

 private:
  Result<void> record(const char* how, const std::filesystem::path& path, bool write) {
    std::lock_guard lock(mu_);
    calls.push_back(std::string(how) + (write ? " write " : " read ") + path.string());
    if (failing.contains(path))
      return std::unexpected("grant_path " + path.string() + ": scripted");
    return {};
  }

  class Token : public SandboxToken {
   public:
    explicit Token(ScriptedSandbox& owner) : owner_(owner) {}
    const std::string& sid() const override { return sid_; }
    std::string probe_path_read(const std::filesystem::path& path) const override {
      std::lock_guard lock(owner_.mu_);
      return owner_.unreadable.contains(path) ? "DENIED (Permission denied (os error 13))"
                                              : "OK (readable)";
    }
    bool can_apply() const override { return owner_.applies; }
    // A scripted policy cannot be applied to a program.
    Result<UniqueFd> restriction() const override {
      return std::unexpected("a scripted sandbox has no policy to apply");
    }

   private:
    ScriptedSandbox& owner_;
    const std::string sid_ = "S-1-15-2-scripted";
  };

  std::mutex mu_;
};

}  // namespace qz::platform::testing

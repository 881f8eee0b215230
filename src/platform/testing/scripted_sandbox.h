// A sandbox whose answers a test sets, for machines or cases the real policy cannot show.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/sandbox.h"

namespace qz::platform::testing {

class ScriptedSandbox : public Sandbox {
 public:
  // Paths the token cannot read, until a repairing grant clears them when `repair_fixes` is set.
  std::set<std::filesystem::path> unreadable;
  bool repair_fixes = false;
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

 private:
  class Token : public SandboxToken {
   public:
    explicit Token(ScriptedSandbox& owner) : owner_(owner) {}
    const std::string& sid() const override { return sid_; }
    std::string probe_path_read(const std::filesystem::path& path) const override {
      std::lock_guard lock(owner_.mu_);
      return owner_.unreadable.contains(path) ? "DENIED (Permission denied (os error 13))"
                                              : "OK (readable)";
    }

   private:
    ScriptedSandbox& owner_;
    const std::string sid_ = "S-1-15-2-scripted";
  };

  std::mutex mu_;
};

}  // namespace qz::platform::testing

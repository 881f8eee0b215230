// Test-only seams of the verification worker (verify_worker.h): pinning every spot-check draw to
// one value, and a hook called as each file's check begins (to count examinations, cancel at a
// chosen file or throw there). Production code never uses them; while none is alive they cost a
// relaxed atomic load per file.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace qz::patch {

// While it lives, every spot-check draw of every thread answers `u`.
class ScopedSpotCheckDraw {
 public:
  explicit ScopedSpotCheckDraw(double u);
  ScopedSpotCheckDraw(const ScopedSpotCheckDraw&) = delete;
  ScopedSpotCheckDraw& operator=(const ScopedSpotCheckDraw&) = delete;
  ~ScopedSpotCheckDraw();
};

// While it lives, `hook` runs on the checking thread with the work-list position and path before
// each file is checked; what it throws counts as the check throwing. One at a time.
class ScopedVerifyFileHook {
 public:
  explicit ScopedVerifyFileHook(std::function<void(size_t index, std::string_view path)> hook);
  ScopedVerifyFileHook(const ScopedVerifyFileHook&) = delete;
  ScopedVerifyFileHook& operator=(const ScopedVerifyFileHook&) = delete;
  ~ScopedVerifyFileHook();
};

}  // namespace qz::patch

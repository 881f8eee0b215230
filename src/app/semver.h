// Semantic versions (semver.org 2.0.0) as the update check reads and orders them. Reading
// follows npm's `semver` package in its strict mode, so release tooling and the launcher agree:
// surrounding ASCII whitespace and one leading "v" are allowed, at most 256 characters, each of
// major, minor and patch at most 2^53 - 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qz::app {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> prerelease;  // the identifiers after "-"
  std::vector<std::string> build;       // the identifiers after "+"; no part of the order

  // Failures: "version is longer than 256 characters", "invalid version \"{text}\"".
  static Result<SemVer> parse(std::string_view text);
};

// Precedence: negative when a comes before b, 0 when they rank equal, positive after.
int compare(const SemVer& a, const SemVer& b);

}  // namespace qz::app

/*
 * Tries an address against the allowed patterns until one matches, so an empty list admits
 * nothing.
 */
#include "framework/opener_scope.h"

#include <algorithm>

namespace qz::framework {
namespace {

// Glob match with '*' only, by backtracking to the last star: linear in practice.
bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character. For a*c on "abc", c fails against b,
      // resume goes from 1 to 2, and c then matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace

bool url_in_scope(std::string_view url, const std::vector<std::string>& allow) {
  return std::ranges::any_of(allow, [&](const std::string& p) { return glob_match(p, url); });
}

}  // namespace qz::framework

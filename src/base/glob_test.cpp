/*
 * Checks glob_match against a table of patterns, texts and expected answers.
 */
#include "base/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace qz {
namespace {

TEST(Glob, StarsMatchAnyRunAndEverythingElseItself) {
  struct Case {
    std::string pattern;
    std::string text;
    bool matches;
  };
  // The last row can share its 10,000 letters among the stars in a vast number of ways, so a
  // matcher trying them all would hang.
  const Case cases[] = {
      {"a*c", "abc", true},       {"a*c", "ac", true},
      {"a*b*c", "axxbxxc", true}, {"a*b*c", "axxbxx", false},
      {"*", "anything", true},    {"*", "", true},
      {"abc", "abcd", false},     {"https://*", "HTTPS://x", false},
      {"main", "main", true},     {"*a*a*a*b", std::string(10000, 'a') + "b", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace qz

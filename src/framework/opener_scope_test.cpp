/*
 * Runs a table of addresses against four prefix patterns, then tries small patterns that exercise
 * the star itself.
 */
#include "framework/opener_scope.h"

#include <gtest/gtest.h>

namespace qz::framework {
namespace {

TEST(OpenerScope, AdmitsOnlyAddressesMatchingAPattern) {
  // Each pattern ends in a star, so only the start of an address decides; a capital letter or a
  // leading space there is enough to refuse it.
  const std::vector<std::string> scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  struct Case {
    const char* url;
    bool admitted;
  };
  const Case cases[] = {
      {"https://example.test/Account/#arsenal", true},
      {"http://127.0.0.1:8000/", true},
      {"mailto:someone@example.test", true},
      {"tel:+4912345", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"HTTPS://example.test/", false},
      {" https://example.test/", false},
      {"ftp://example.test/", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(url_in_scope(c.url, scope), c.admitted) << c.url;
  EXPECT_FALSE(url_in_scope("https://example.test/", {}));
}

TEST(OpenerScope, StarsMatchAnyRunIncludingNone) {
  EXPECT_TRUE(url_in_scope("abc", {"a*c"}));
  EXPECT_TRUE(url_in_scope("ac", {"a*c"}));
  EXPECT_TRUE(url_in_scope("axxbxxc", {"a*b*c"}));
  EXPECT_FALSE(url_in_scope("axxbxx", {"a*b*c"}));
  EXPECT_TRUE(url_in_scope("anything", {"*"}));
  // A pattern has to cover the whole text, and here the d is left over.
  EXPECT_FALSE(url_in_scope("abcd", {"abc"}));
  // Backtracking returns only to the last star, so the long run of a's does not multiply the work
  // for each star.
  EXPECT_TRUE(url_in_scope(std::string(10000, 'a') + "b", {"*a*a*a*b"}));
}

}  // namespace
}  // namespace qz::framework

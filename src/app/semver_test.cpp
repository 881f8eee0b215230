/*
 * Checks parse and compare against npm's `semver`: the table goes to a Node script as JSON, and
 * its answers on validity and on the order of each pair are the expected values. A second test
 * pins the failure texts.
 */
#include "app/semver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/command.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::app {
namespace {

namespace fs = std::filesystem;
using test::output_of;

// Reading and ordering agree with npm's `semver` (tests/peers/semver), run on the same table.
TEST(SemVerTest, AgreesWithNpmSemverOnReadingAndOrder) {
  // Two long entries straddle the length limit: "1.1.1-" is 6 characters, so 250 letters make 256
  // and pass, while 251 make 257 and fail.
  std::vector<std::string> table = {
      "1.1.1", "1.1.2", "1.2.0", "2.0.0", "0.0.0", "10.0.0", "9.99.99", "1.1.1-alpha",
      "1.1.1-alpha.1", "1.1.1-alpha.beta", "1.1.1-beta", "1.1.1-beta.2", "1.1.1-beta.11",
      "1.1.1-rc.1", "1.1.1+build.5", "1.1.1-0", "1.1.1-0a", "1.1.1-a-b", "1.1.1--", "v1.1.1",
      " 1.1.1 ", "\t1.2.0\n", "1.0.0-1", "1.0.0-1.2", "1.0.0-x.7.z.92", "1.0.0-alpha+001",
      "1.2.3-beta+exp.sha.5114f85", "1.1.1-rc.1+a", "9007199254740991.0.0",
      "1.1.1-9007199254740990", "1.1.1-123456789012345678", "1.1.1-99999999999999999",
      "1.1.1-" + std::string(250, 'a'),
      // not versions
      "", "1.1", "1.1.1.1", "01.1.1", "1.01.1", "1.1.01", "1.1.1-", "1.1.1-01", "1.1.1-a..b",
      "1.1.1+", "1.1.1+a..b", "1.1.1-\xce\xb1", "=1.1.1", "V1.1.1", "vv1.1.1", "1.1.1 x", "1.1.1_1",
      "-1.1.1", "1.1.1-a+b+c", "9007199254740992.0.0", "1.99999999999999999.0",
      "1.1.1-" + std::string(251, 'a'), std::string(300, '1')};

  TempDir dir;
  fs::path peers = test::source_dir() / "tests/peers/semver";
  test::npm_ci_once(peers);
  // The temporary stream closes at the end of this statement, so the file is complete before node
  // reads it. dump() throws on invalid UTF-8, so table entries must be valid UTF-8.
  std::ofstream(dir / "table.json") << nlohmann::json(table).dump();
  auto verdicts =
      nlohmann::json::parse(output_of("node " + test::shell_quote(peers / "semver_verdicts.cjs") +
                                      " " + test::shell_quote(dir / "table.json")));

  std::vector<SemVer> good;
  for (size_t i = 0; i < table.size(); ++i) {
    auto parsed = SemVer::parse(table[i]);
    EXPECT_EQ(parsed.has_value(), verdicts["valid"][i].get<bool>()) << '"' << table[i] << '"';
    if (parsed)
      good.push_back(*parsed);
  }
  // The compare matrix is indexed by position among the valid versions, not in the table; unequal
  // counts would misalign it, so the test stops here.
  ASSERT_EQ(good.size(), verdicts["compare"].size());
  for (size_t a = 0; a < good.size(); ++a)
    for (size_t b = 0; b < good.size(); ++b)
      EXPECT_EQ(compare(good[a], good[b]), verdicts["compare"][a][b].get<int>())
          << a << " vs " << b;
}

TEST(SemVerTest, FailuresSayWhy) {
  auto huge = SemVer::parse(std::string(257, '1'));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "version is longer than 256 characters");
  auto bad = SemVer::parse("1.2");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid version \"1.2\"");
}

}  // namespace
}  // namespace qz::app

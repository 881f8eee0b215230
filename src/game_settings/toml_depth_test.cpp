/*
 * Holds the depth scan to toml++ from three sides. Valid texts must give the same number from the
 * scan, from the tree toml++ builds and from the table of cases. Texts far too deep go only to the
 * scan and to the settings reader, since handing them straight to toml++ could exhaust the stack.
 * Broken texts must still end the scan with a small answer and be refused by the reader.
 */
#include "game_settings/toml_depth.h"

#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game_settings/settings_toml.h"
#include "game_settings/test_support.h"

namespace qz::game_settings {
namespace {

// The depth of the deepest node toml++ builds from `text`, the root table being 0.
size_t tree_depth(const toml::node& node) {
  // Plain values and empty containers stay at 0, so in `a = []` the only level is the step from
  // the root to `a`.
  size_t deepest = 0;
  if (const auto* table = node.as_table()) {
    for (const auto& [key, child] : *table)
      deepest = std::max(deepest, 1 + tree_depth(child));
  } else if (const auto* array = node.as_array()) {
    // An array is a level of its own: "[[a]]" then `b = 1` counts the array (1), its table element
    // (2) and `b` (3).
    for (const auto& child : *array)
      deepest = std::max(deepest, 1 + tree_depth(child));
  }
  return deepest;
}

std::string repeated(std::string_view part, size_t times, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < times; ++i) {
    // Separators go between parts only: "a" three times with "." gives "a.a.a", with no trailing
    // dot that would make the key invalid.
    if (i > 0)
      out += separator;
    out += part;
  }
  return out;
}

TEST(TomlDepth, IsTheDepthOfTheTreeTomlppBuilds) {
  struct Case {
    std::string text;
    size_t depth;
  };
  const Case cases[] = {
      {"", 0},
      {"# [a.b.c]\n", 0},
      {"[a]\n", 1},
      {"a = 1\n", 1},
      {"a.b.c = 1\n", 3},
      {"[a.b]\nc.d = 1\n[e]\nf = 1\n", 4},
      {"[ a . \"b.c\" . 'd' ]\n", 3},
      {"[[a.b]]\n", 3},
      {"[[a]]\nb = 1\n", 3},
      {"a = []\n", 1},
      {"a = [[]]\n", 2},
      {"a = [1, [2, [3]]]\n", 4},
      {"a = [\n  1, # [x.y.z.w]\n  [2],\n]\n", 3},
      {"a = {}\n", 1},
      {"a = {b.c = {d = 1}}\n", 4},
      {"a = [{b = [{c = 1}]}]\n", 5},
      {"\xEF\xBB\xBF[a.b]\n", 2},
      {"a = {b = 1, c = [1, {d.e = 2}]}\n", 5},
      // Brackets, braces, dots and quotes inside strings and comments count for nothing.
      {"a = \"[x.y] {z = [1]}\"\nb = 'c:\\[x]'\n", 1},
      {"a = \"say \\\"[x.y.z]\\\"\"\n", 1},
      {"a = \"\"\"\n[x.y.z]\n\\\"\"\" still in\n\"\"\"\nb.c = 1\n", 2},
      {"a = \"\"\"q\"\"\"\"\"\nb.c = 1\n", 2},
      {"a = '''\n[x.y.z]\n'''''\nb.c = 1\n", 2},
      {"\"a.b\".'c.d' = { \"e]\" = 1 } # x.y.z\n", 3},
      {"a = 1979-05-27 07:32:00.5Z\nb.c = 1.5e3\n", 2},
      {"a = 1\r\n[b.c]\r\nd = [1,\r\n2]\r\n", 4},
  };
  for (const Case& c : cases) {
    const toml::table parsed = toml::parse(c.text);
    // Checks the expected number itself against toml++, so a wrong entry in the table shows up
    // apart from a wrong scan.
    EXPECT_EQ(tree_depth(parsed), c.depth) << c.text;
    EXPECT_EQ(toml_max_depth(c.text), c.depth) << c.text;
  }
}

TEST(TomlDepth, TextsTooDeepForTomlppAreRefusedBeforeItSeesThem) {
  const std::string parts = repeated("a", 100'000, ".");
  // 200 inline tables, each under a key of 500 parts, make 100,000 levels while the braces alone
  // stay below toml++'s own limit of 256.
  std::string nested_inline;
  for (int level = 0; level < 200; ++level)
    nested_inline += "{" + repeated("k", 500, ".") + " = ";
  nested_inline += "1" + std::string(200, '}');
  const std::string cases[] = {
      "[" + parts + "]\n",
      "\xEF\xBB\xBF[" + parts + "]\n",
      "[[" + parts + "]]\n",
      parts + " = 1\n",
      "x = 1 # comment\n[t]\n" + parts + " = 1\n",
      "a = " + nested_inline + "\n",
      "a = [" + std::string(200, '[') + "{" + parts + " = 1}" + std::string(200, ']') + "]\n",
  };
  for (const std::string& text : cases) {
    // Only "greater" can be asked, because the scan stops at the first statement past the limit
    // and need not give the full depth.
    EXPECT_GT(toml_max_depth(text), kMaxTomlDepth);
    // The message spells out 1024, so it has to change together with kMaxTomlDepth.
    EXPECT_EQ(settings_from_toml(text),
              Result<Settings>(fail("TOML nests deeper than 1024 levels")));
  }
  // At the limit the text is read.
  EXPECT_EQ(toml_max_depth("[" + repeated("a", kMaxTomlDepth, ".") + "]\n"), kMaxTomlDepth);
  EXPECT_TRUE(settings_from_toml("[" + repeated("a", kMaxTomlDepth, ".") + "]\n"));
}

TEST(TomlDepth, BrokenTextsEndTheScan) {
  // Unclosed strings and brackets, stray closers and bare garbage: the scan ends, and toml++
  // refuses the text.
  for (const std::string text : {"a = \"", "a = '''", "a = \"\"\"x\\", "a = [[[", "a = {b = {",
                                 "]]]\n}}}\n", "= = =\n", "a = {b = 1\nc.d.e = 2\n", "[a.b",
                                 "a = [1 2]]]]\n", "\"a", "a.b.", "a = {,}\n", "a = [,]\n"}) {
    // The bound is loose because the depth after an error has no exact meaning. A count that
    // wrapped below zero on the stray closers would come out huge and fail here.
    EXPECT_LT(toml_max_depth(text), 8u) << text;
    EXPECT_FALSE(settings_from_toml(text)) << text;
  }
}

}  // namespace
}  // namespace qz::game_settings

/*
 * Runs a table of names through sanitize_mod_name and compares each stem exactly; a failure prints
 * the name.
 */
#include "mods/mod_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::mods {
namespace {

TEST(SanitizeModName, KeepsLettersNumbersSpacesDashesAndUnderscoresThenTrims) {
  struct Case {
    std::string name;
    std::string stem;
  };
  // The NUL case gives its length, 8, because a string built from the bare literal would end at
  // the NUL. Both spaces around the dropped emoji stay, so two remain.
  const std::vector<Case> cases = {
      {"Cool Mod!", "Cool Mod"},
      {" a.b/c ", "abc"},
      {"Ünïcödé 2", "Ünïcödé 2"},
      {"x²", "x²"},              // No: other numbers count
      {"Ⅻ legion", "Ⅻ legion"},  // Nl: letter numbers count
      {"!!!", ""},
      {"", ""},
      {"two  spaces  inside", "two  spaces  inside"},
      {"  -_ edges _-  ", "-_ edges _-"},
      {"!  padded  !", "padded"},
      {"tab\there\u00a0nbsp", "tabherenbsp"},  // only the plain space is kept
      {"../../etc/passwd", "etcpasswd"},
      {"日本語 mod", "日本語 mod"},
      {"emoji 🎮 pack", "emoji  pack"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"bad \xff utf8", "bad  utf8"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sanitize_mod_name(c.name), c.stem) << c.name;
}

}  // namespace
}  // namespace qz::mods

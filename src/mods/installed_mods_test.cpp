#include "mods/installed_mods.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/core_test_fixture.h"
#include "base/unicode.h"
#include "mods/mods_commands.h"
#include "testing/environment.h"
#include "testing/fake_xdg_open.h"
#include "testing/files.h"

namespace qz::mods {
namespace {

namespace fs = std::filesystem;
using app::testing::Answer;
using app::testing::rejected;
using app::testing::resolved;
using nlohmann::json;

// The regular files of `dir` with their listing_of (a directory as "<dir>").
std::map<std::string, std::string> listing_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      out[name] = "<dir>";
    } else {
      auto bytes = test::read_file_bytes(entry.path());
      out[name] = std::string(bytes.begin(), bytes.end());
    }
  }
  return out;
}

void add_files(const fs::path& dir, const std::map<std::string, std::string>& files) {
  fs::create_directories(dir);
  for (const auto& [name, content] : files) {
    if (content == "<dir>")
      fs::create_directory(dir / name);
    else
      test::write_file(dir / name, content);
  }
}

class InstalledModsTest : public app::testing::CoreFixture {
 protected:
  InstalledModsTest() { register_mods_commands(table, "https://127.0.0.1:9"); }

  const fs::path mods = dir / "Mods";
};

TEST_F(InstalledModsTest, TheListingTakesEveryNameWithAnArchiveSuffixAndSortsThemCaselessly) {
  add_files(mods, {{"a.tar", "1"},
                   {"B.tar.disabled", "2"},
                   {"c.TAR", "not an archive name"},
                   {"d.tar.DISABLED", "not an archive name"},
                   {".tar", "3"},
                   {".tar.disabled", "4"},
                   {"x.tar", "5"},
                   {"x.tar.disabled", "6"},
                   {"y.tar", "<dir>"},
                   {"A.tar", "7"},
                   {"b.tar.part", "a save in progress"},
                   {"back\\slash.tar", "8"},
                   {"Ärger.tar", "9"},
                   {"\xff\xfe.tar", "not UTF-8"}});
  ASSERT_EQ(::mkfifo((mods / "pipe.tar").c_str(), 0600), 0);

  const std::vector<ModListEntry> listed = scan_mods_dir(mods);
  const std::vector<ModListEntry> expected = {
      {"", true},     {"", false}, {"a", true},  {"A", true}, {"B", false},   {"back\\slash", true},
      {"pipe", true}, {"x", true}, {"x", false}, {"y", true}, {"Ärger", true}};
  // The same entries, in the order of their lower-cased names; ties in any order.
  EXPECT_TRUE(std::ranges::is_permutation(listed, expected, {}, {}, {}))
      << ::testing::PrintToString(listed.size());
  std::vector<std::string> keys;
  for (const ModListEntry& mod : listed)
    keys.push_back(unicode::to_lower(mod.name));
  EXPECT_EQ(keys, (std::vector<std::string>{"", "", "a", "a", "b", "back\\slash", "pipe", "x", "x",
                                            "y", "ärger"}));

  // The command answers the same list as {"name", "enabled"} objects.
  Answer answer = call("list_mods_cmd");
  ASSERT_TRUE(answer.ok) << answer.value;
  ASSERT_EQ(answer.value.size(), listed.size());
  for (size_t i = 0; i < listed.size(); ++i)
    EXPECT_EQ(answer.value[i], (json{{"name", listed[i].name}, {"enabled", listed[i].enabled}}));
}

TEST_F(InstalledModsTest, AMissingModsFolderListsEmptyAndIsCreated) {
  EXPECT_TRUE(scan_mods_dir(dir / "nowhere").empty());
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(call("list_mods_cmd"), resolved(json::array()));
  EXPECT_TRUE(fs::is_directory(mods));
}

TEST_F(InstalledModsTest, EnablingAndDisablingRenameTheArchiveAndRefuseNamesOutsideTheFolder) {
  struct Case {
    std::map<std::string, std::string> before;
    json name;
    bool enabled;
    Answer answer;
    std::map<std::string, std::string> after;
  };
  const std::vector<Case> cases = {
      {{{"x.tar.disabled", "x"}}, "x", true, resolved(nullptr), {{"x.tar", "x"}}},
      {{{"x.tar", "x"}}, "x", false, resolved(nullptr), {{"x.tar.disabled", "x"}}},
      // Nothing to rename: null, nothing changes.
      {{{"x.tar", "x"}}, "x", true, resolved(nullptr), {{"x.tar", "x"}}},
      {{{"x.tar.disabled", "x"}}, "x", false, resolved(nullptr), {{"x.tar.disabled", "x"}}},
      {{}, "x", true, resolved(nullptr), {}},
      // Both forms: the renamed archive replaces the other.
      {{{"x.tar", "old"}, {"x.tar.disabled", "new"}},
       "x",
       true,
       resolved(nullptr),
       {{"x.tar", "new"}}},
      {{{"x.tar", "old"}, {"x.tar.disabled", "new"}},
       "x",
       false,
       resolved(nullptr),
       {{"x.tar.disabled", "old"}}},
      // Case matters: X is another mod.
      {{{"x.tar.disabled", "x"}}, "X", true, resolved(nullptr), {{"x.tar.disabled", "x"}}},
      // Every listed name works, the empty one and a backslash too.
      {{{".tar", "e"}}, "", false, resolved(nullptr), {{".tar.disabled", "e"}}},
      {{{"a\\b.tar.disabled", "b"}}, "a\\b", true, resolved(nullptr), {{"a\\b.tar", "b"}}},
      {{{"...tar.disabled", "d"}}, "..", true, resolved(nullptr), {{"...tar", "d"}}},
      // Names that would leave the folder: refused, nothing moves.
      {{{"b.tar.disabled", "b"}},
       "a/b",
       true,
       rejected("Failed to enable mod 'a/b': unsafe name \"a/b.tar\": it contains '/'"),
       {{"b.tar.disabled", "b"}}},
      {{{"x.tar", "x"}},
       "../x",
       false,
       rejected("Failed to disable mod '../x': unsafe name \"../x.tar\": it contains '/'"),
       {{"x.tar", "x"}}},
      {{},
       std::string("x\0y", 3),
       true,
       rejected("Failed to enable mod 'x" + std::string(1, '\0') +
                "y': unsafe name \"x\\x00y.tar\": it contains a NUL byte"),
       {}},
      // A rename the system refuses.
      {{{"x.tar.disabled", "x"}, {"x.tar", "<dir>"}},
       "x",
       true,
       rejected("Failed to enable mod 'x': Is a directory (os error 21)"),
       {{"x.tar.disabled", "x"}, {"x.tar", "<dir>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.dump() + (c.enabled ? " enable" : " disable"));
    fs::remove_all(mods);
    add_files(mods, c.before);
    EXPECT_EQ(call("set_mod_enabled_cmd", json{{"name", c.name}, {"enabled", c.enabled}}),
              c.answer);
    EXPECT_EQ(listing_of(mods), c.after);
  }
  EXPECT_TRUE(app->events().empty()) << "no busy state";
}

TEST_F(InstalledModsTest, SetModEnabledCreatesAMissingModsFolder) {
  EXPECT_EQ(call("set_mod_enabled_cmd", json{{"name", "x"}, {"enabled", true}}), resolved(nullptr));
  EXPECT_TRUE(fs::is_directory(mods));
}

TEST_F(InstalledModsTest, OpenModsDirCreatesTheFolderAndShowsItsAbsolutePath) {
  test::FakeXdgOpen opener(dir.path());
  EXPECT_EQ(call("open_mods_dir_cmd"), resolved(nullptr));
  EXPECT_TRUE(fs::is_directory(mods));
  EXPECT_EQ(opener.received(), "1\n" + fs::absolute(mods).string() + "\n");
}

TEST_F(InstalledModsTest, OpenModsDirRejectsWithTheSystemsTextAlone) {
  test::ScopedEnv no_opener("PATH", (dir / "nothing here").string());
  EXPECT_EQ(call("open_mods_dir_cmd"), rejected("No such file or directory (os error 2)"));
  EXPECT_TRUE(fs::is_directory(mods));
}

}  // namespace
}  // namespace qz::mods

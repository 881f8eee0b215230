// The integrity check over real game directories: which files it examines and holds, its texts,
// the lock against other programs, names that try to leave the game directory, and that a
// failure leaves no descriptor open. Expected hashes come from sha1sum.
#include "launch/integrity_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gamefiles/root_dir_testing.h"
#include "testing/child.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::launch {
namespace {

namespace fs = std::filesystem;

// Takes the 40 hex digits that `sha1sum` prints ahead of the file's name. The tool escapes names
// holding a backslash or a newline by putting a backslash first on the line, which would shift the
// digits, so give it plain names only.
std::string sha1sum(const fs::path& file) {
  const std::string out = test::output_of("sha1sum " + test::shell_quote(file.string()));
  return out.substr(0, 40);
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Counts the entries of /proc/self/fd. The listing needs a descriptor of its own, which is counted
// too, but it adds the same one to each call. Only the difference between two counts therefore has
// a meaning, not a count by itself.
size_t open_descriptors() {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Keeps the record's order, so a comparison with a literal list checks the order of examination as
// well as the names.
std::vector<std::string> names_of(const CheckRecord& record) {
  std::vector<std::string> out;
  for (const ExaminedFile& file : record.files)
    out.push_back(file.name);
  return out;
}

std::string missing(const std::string& name) {
  return "Integrity: " + name + " is missing. Run Verify Integrity.";
}
std::string mismatch(const std::string& name) {
  return "Integrity: " + name + " does not match the verified version. Run Verify Integrity.";
}

// Gives each test its own game and vault directories with real files, and runs the check against
// them. Tests build their maps from the three hashes taken in SetUp, so a test that changes a
// file's content afterwards must hash it again.
class IntegrityCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game_ / "sub");
    fs::create_directories(vault_);
    // The contents all differ, so giving one file another's hash is a sure mismatch. The plugin
    // lies in a subfolder and the stray library at the top: a map can name either, but a listing
    // of the game directory itself finds only the stray one.
    test::write_file(game_ / "quor.dat", "the game");
    test::write_file(game_ / "quor_shim.dll", "the shim");
    test::write_file(game_ / "sub" / "mod.asi", "a plugin");
    test::write_file(game_ / "stray.dll", "a stray library");
    test::write_file(game_ / "data.pak", "data, never examined");
    exe_hash_ = sha1sum(game_ / "quor.dat");
    shim_hash_ = sha1sum(game_ / "quor_shim.dll");
    asi_hash_ = sha1sum(game_ / "sub" / "mod.asi");
  }

  Result<std::shared_ptr<const CheckRecord>> check(const app::FileHashMap* map) {
    return run_integrity_check(game_, vault_, map);
  }

  // `dir_` must stay declared ahead of the two paths, because their initializers use it and
  // members are built in the order of declaration.
  TempDir dir_;
  fs::path game_ = dir_ / "Quor";
  fs::path vault_ = dir_ / "Vault";
  std::string exe_hash_, shim_hash_, asi_hash_;
};

TEST(CodeFileName, IsTheGameOrALibraryOrAPlugin) {
  struct Case {
    const char* name;
    bool code;
  };
  // The edges of the rule: ".dll" is exactly the 4 bytes required, while "dll" lacks the dot. An
  // ending counts only at the very end, so "a.dll.old" is no code file. "sub/b.asi" shows that a
  // whole relative path may be passed, not just a last component.
  const Case cases[] = {{"quor.dat", true},  {"QUOR.DAT", true},      {"a.dll", true},
                        {".dll", true},      {"X.ASI", true},         {"dll", false},
                        {"", false},         {"quor.dat.bak", false}, {"a.dll.old", false},
                        {"sub/b.asi", true}, {"quor_shim.dll", true}};
  for (const Case& c : cases)
    EXPECT_EQ(is_code_file_name(c.name), c.code) << c.name;
}

// Runs one directory against a table of maps. An empty `error` means the check must pass and
// examine exactly `examined`, in that order; otherwise the text must match and `examined` is not
// looked at.
TEST_F(IntegrityCheck, WhatIsExaminedAndHowItEnds) {
  struct Case {
    const char* what;
    std::optional<app::FileHashMap> map;
    std::vector<std::string> examined;  // when it passes
    std::string error;                  // else
  };
  // "stray.dll" is on disk throughout, yet the first case does not expect it: with a map, an
  // unlisted library is not examined. The two required files are looked for even when the map
  // omits them, hence the "no hash" texts. For "gone.dll" the hash "0" never matters, since a
  // missing optional file is passed over before any comparison. Names come back as the map spells
  // them, "sub\\mod.asi" with its backslash.
  const Case cases[] = {
      {"both hashes",
       app::FileHashMap{{"quor.dat", exe_hash_}, {"quor_shim.dll", shim_hash_}},
       {"quor.dat", "quor_shim.dll"},
       ""},
      {"hashes stored in upper case",
       app::FileHashMap{{"quor.dat", upper(exe_hash_)}, {"quor_shim.dll", upper(shim_hash_)}},
       {"quor.dat", "quor_shim.dll"},
       ""},
      {"no hash for the shim",
       app::FileHashMap{{"quor.dat", exe_hash_}},
       {},
       "Integrity: manifest has no hash for quor_shim.dll"},
      {"an empty map", app::FileHashMap{}, {}, "Integrity: manifest has no hash for quor.dat"},
      {"the game changed",
       app::FileHashMap{{"quor.dat", shim_hash_}, {"quor_shim.dll", shim_hash_}},
       {},
       mismatch("quor.dat")},
      {"a hash one digit short",
       app::FileHashMap{{"quor.dat", exe_hash_.substr(1)}, {"quor_shim.dll", shim_hash_}},
       {},
       mismatch("quor.dat")},
      {"a plugin in a subfolder the map lists",
       app::FileHashMap{
           {"quor.dat", exe_hash_}, {"quor_shim.dll", shim_hash_}, {"sub\\mod.asi", asi_hash_}},
       {"quor.dat", "quor_shim.dll", "sub\\mod.asi"},
       ""},
      {"that plugin changed",
       app::FileHashMap{
           {"quor.dat", exe_hash_}, {"quor_shim.dll", shim_hash_}, {"sub/mod.asi", exe_hash_}},
       {},
       mismatch("sub/mod.asi")},
      {"a listed library's empty hash matches nothing",
       app::FileHashMap{{"quor.dat", exe_hash_}, {"quor_shim.dll", shim_hash_}, {"stray.dll", ""}},
       {},
       mismatch("stray.dll")},
      {"a listed library that is not there is skipped",
       app::FileHashMap{{"quor.dat", exe_hash_}, {"quor_shim.dll", shim_hash_}, {"gone.dll", "0"}},
       {"quor.dat", "quor_shim.dll"},
       ""},
      {"a case variant of the game's key is the game's entry",
       app::FileHashMap{{"Quor.dat", exe_hash_}, {"quor_shim.dll", shim_hash_}},
       {},
       missing("Quor.dat")},
  };
  for (const Case& c : cases) {
    auto record = check(c.map ? &*c.map : nullptr);
    if (c.error.empty()) {
      ASSERT_TRUE(record) << c.what << ": " << record.error();
      EXPECT_EQ(names_of(**record), c.examined) << c.what;
    } else {
      ASSERT_FALSE(record) << c.what;
      EXPECT_EQ(record.error(), c.error) << c.what;
    }
  }

  // The case variant found on disk: no second "quor.dat" is added, and it is hashed.
  fs::rename(game_ / "quor.dat", game_ / "Quor.dat");
  const app::FileHashMap variant{{"Quor.dat", exe_hash_}, {"quor_shim.dll", shim_hash_}};
  auto record = check(&variant);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(names_of(**record), (std::vector<std::string>{"Quor.dat", "quor_shim.dll"}));
  EXPECT_EQ((*record)->game_executable()->name, "Quor.dat");
  // The shim's hash under the variant key must fail; if the variant were held without hashing,
  // this would pass.
  const app::FileHashMap variant_changed{{"Quor.dat", shim_hash_}, {"quor_shim.dll", shim_hash_}};
  EXPECT_EQ(check(&variant_changed).error(), mismatch("Quor.dat"));
}

TEST_F(IntegrityCheck, WithoutAMapTheGameDirectorysOwnCodeFilesAreHeldUnhashed) {
  // A directory whose name passes is_code_file_name, so only its file type can keep it out.
  fs::create_directories(game_ / "folder.dll");
  auto record = check(nullptr);
  ASSERT_TRUE(record) << record.error();
  std::vector<std::string> names = names_of(**record);
  ASSERT_GE(names.size(), 1u);
  EXPECT_EQ(names[0], "quor.dat");
  // A directory listing has no fixed order, so all but the first name are sorted before comparing.
  // The first is checked on its own, as the executable must lead. It appears a second time because
  // the listing finds it as well; two shared locks on one file do not conflict.
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"quor.dat", "quor.dat", "quor_shim.dll", "stray.dll"}))
      << "no subfolder's file, no folder, no data file";

  fs::remove(game_ / "quor_shim.dll");
  EXPECT_EQ(check(nullptr).error(), missing("quor_shim.dll"));
  // Both required files are gone by now, and the executable is the one reported.
  fs::remove(game_ / "quor.dat");
  EXPECT_EQ(check(nullptr).error(), missing("quor.dat"));
}

TEST_F(IntegrityCheck, TheRecordHoldsFinalPathsIdentitiesAndTheDirectories) {
  const app::FileHashMap map{{"quor.dat", exe_hash_}, {"quor_shim.dll", shim_hash_}};
  auto record = check(&map);
  ASSERT_TRUE(record) << record.error();
  const std::string game_final = fs::canonical(game_).string();
  ASSERT_EQ((*record)->dirs.size(), 2u);
  EXPECT_EQ((*record)->dirs[0].final_path, game_final + "/");
  EXPECT_EQ((*record)->dirs[1].final_path, fs::canonical(vault_).string() + "/");
  const ExaminedFile& exe = (*record)->files[0];
  EXPECT_EQ(exe.final_path, game_final + "/quor.dat");
  // The identity is compared with what the system itself says of the path: device and inode
  // together, since an inode number is unique only within one device.
  struct stat st;
  ASSERT_EQ(::stat((game_ / "quor.dat").c_str(), &st), 0);
  EXPECT_EQ(exe.id, (gamefiles::FileId{gamefiles::FileId::Inode{st.st_dev, st.st_ino}}));
  // Compares addresses: the answer points into the record's own `files`, so it is valid only as
  // long as the record.
  EXPECT_EQ((*record)->game_executable(), &exe);

  // No vault: only the game directory is held.
  fs::remove_all(vault_);
  // The assignment gives up this test's hold on the first record, so `exe`, a reference into it,
  // must not be read from here on.
  record = check(&map);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)->dirs.size(), 1u);
}

TEST_F(IntegrityCheck, AHeldFileIsLockedForTheSessionAndALockedOneFails) {
  const app::FileHashMap map{{"quor.dat", exe_hash_}, {"quor_shim.dll", shim_hash_}};
  const fs::path exe = game_ / "quor.dat";
  {
    // The inner block sets how long the session lasts: when `record` goes, its descriptors close
    // and the locks go with them, which the second `flock` run relies on.
    auto record = check(&map);
    ASSERT_TRUE(record) << record.error();
    // With -n, `flock` does not wait but ends with status 1 when the lock is taken. Once it gets
    // the lock it runs `true` and passes on its status, 0.
    EXPECT_EQ(test::run_program({"flock", "-xn", exe.string(), "true"}).status, 1)
        << "another program cannot take it while the session holds it";
  }
  EXPECT_EQ(test::run_program({"flock", "-xn", exe.string(), "true"}).status, 0);

  // The child prints "held" only after it has the exclusive lock, and `cat` then keeps the lock
  // until the child is ended. Reading that line first is what makes the check below certain to
  // meet a locked file.
  std::optional<test::Child> holder =
      test::spawn({"flock", "-x", exe.string(), "sh", "-c", "echo held; exec cat"});
  ASSERT_TRUE(holder);
  EXPECT_EQ(test::read_line(holder->out, std::chrono::minutes(2)), "held");
  // Counted after the spawn, so that the descriptors for talking to the child are in both counts.
  const size_t before = open_descriptors();
  EXPECT_EQ(check(&map).error(),
            "Integrity: cannot lock quor.dat (Resource temporarily unavailable (os error 11)). Is "
            "another program using it?");
  EXPECT_EQ(open_descriptors(), before);
  test::end_child(*holder);
}

TEST_F(IntegrityCheck, NamesThatLeaveTheGameDirectoryOpenNothingOutsideIt) {
  // These files really exist where the escaping names lead, so a name that got through would find
  // something to open instead of being missing by luck.
  test::write_file(dir_ / "x.dll", "outside");
  test::write_file(dir_ / "b.dll", "outside");
  fs::create_directories(dir_ / "elsewhere");
  test::write_file(dir_ / "elsewhere" / "quor_shim.dll", "the shim");
  fs::create_directory_symlink(dir_ / "elsewhere", game_ / "linked");
  // A plain read-only open of a FIFO waits for a writer, and none ever comes here; an open that
  // could block would hang the test.
  ASSERT_EQ(::mkfifo((game_ / "x.dll").c_str(), 0644), 0);
  // Nearly all the extra names carry an empty hash, which matches nothing, so opening any of them
  // would end in a mismatch; a pass shows that none was examined. As an example,
  // "a\\..\\..\\b.dll" becomes "a/../../b.dll", which is `b.dll` beside the game directory. The
  // NUL name needs its length, 12, spelled out: without it the string would stop at "nul", which
  // is no code file name.
  app::FileHashMap map{{"quor.dat", exe_hash_},
                       {"quor_shim.dll", shim_hash_},
                       {"../x.dll", ""},
                       {"a\\..\\..\\b.dll", ""},
                       {"/abs/x.dll", dir_.path().string() + "/x.dll"},
                       {std::string("nul\0../x.dll", 12), ""},
                       {"linked/quor_shim.dll", ""},
                       {"x.dll", ""}};
  map[(dir_ / "b.dll").string()] = "";
  auto record = check(&map);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(names_of(**record), (std::vector<std::string>{"quor.dat", "quor_shim.dll"}))
      << "refused paths, a link on the way and a FIFO all count as missing";
  for (const ExaminedFile& file : (*record)->files)
    EXPECT_TRUE(file.final_path.starts_with(fs::canonical(game_).string() + "/"));
  // Without a map the FIFO is no regular file: passed over without blocking.
  ASSERT_TRUE(check(nullptr));

  // The shim itself a link to a copy outside: missing, never followed.
  fs::remove(game_ / "quor_shim.dll");
  // The copy outside has the right content and so the right hash. Only the refusal to follow links
  // can make this fail.
  fs::create_symlink(dir_ / "elsewhere" / "quor_shim.dll", game_ / "quor_shim.dll");
  EXPECT_EQ(check(&map).error(), missing("quor_shim.dll"));
  EXPECT_EQ(check(nullptr).error(), missing("quor_shim.dll"));
  // A required key that is no safe path is missing too.
  const app::FileHashMap escaping{{"quor.dat", exe_hash_}, {"..\\quor_shim.dll", shim_hash_}};
  // Removes the link, not its target, and puts a regular file back, so the failure can come only
  // from the missing hash.
  fs::remove(game_ / "quor_shim.dll");
  test::write_file(game_ / "quor_shim.dll", "the shim");
  EXPECT_EQ(check(&escaping).error(), "Integrity: manifest has no hash for quor_shim.dll")
      << "the shim's own name is added, and the escaping key is not its hash";
}

TEST_F(IntegrityCheck, AFailureLeavesNoDescriptorOpen) {
  const app::FileHashMap map{
      {"quor.dat", exe_hash_}, {"quor_shim.dll", shim_hash_}, {"sub/mod.asi", exe_hash_}};
  // Taken before any check has run, so each later count in this test can be compared with it.
  const size_t before = open_descriptors();
  EXPECT_EQ(check(&map).error(), mismatch("sub/mod.asi"));
  EXPECT_EQ(open_descriptors(), before);
  {
    const app::FileHashMap fine{{"quor.dat", exe_hash_}, {"quor_shim.dll", shim_hash_}};
    auto record = check(&fine);
    ASSERT_TRUE(record);
    EXPECT_EQ(open_descriptors(), before + 4) << "two directories and two files";
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(IntegrityCheck, BlockedFilesGetTheAntivirusAndPolicyTexts) {
  const app::FileHashMap map{{"quor.dat", exe_hash_}, {"quor_shim.dll", shim_hash_}};
  struct Case {
    int code;
    std::string text;
  };
  const std::string antivirus =
      "Windows Security or your antivirus is blocking quor_shim.dll. This is usually a false "
      "positive. Add an exclusion for the whole folder \"" +
      dir_.path().string() +
      "\" (not just a subfolder, the game keeps files in more than one place inside it), then "
      "press Play again.";
  const std::string policy =
      "Windows blocked quor_shim.dll through Smart App Control or an application control policy. "
      "To play, turn off Smart App Control in Windows Security > App & browser control > Smart "
      "App Control, then press Play again.";
  const Case cases[] = {{225, antivirus},
                        {226, antivirus},
                        {1260, policy},
                        {4551, policy},
                        {4559, policy},
                        {5,
                         "Integrity: cannot lock quor_shim.dll (Input/output error (os error "
                         "5)). Is another program using it?"}};
  for (const Case& c : cases) {
    // The fault lasts for one turn of the loop and hits only the opening of the shim. Exactly one
    // hit shows that the open was reached and not tried again. Code 5 stands for the codes without
    // a text of their own, which get the ordinary lock message.
    gamefiles::ScopedFileFault fault(gamefiles::FileOp::kOpenRead, game_ / "quor_shim.dll", c.code);
    EXPECT_EQ(check(&map).error(), c.text) << c.code;
    EXPECT_EQ(fault.hits(), 1u);
  }
}

TEST_F(IntegrityCheck, AGameDirectoryNamedInBytesThatAreNotUtf8) {
  // Bytes 0xff and 0xfe never occur in UTF-8, but Linux allows them in a file name.
  const fs::path odd = dir_ / "Quor-\xff\xfe";
  // `game_` names nothing after this, so the test calls run_integrity_check itself instead of
  // going through check().
  fs::rename(game_, odd);
  const app::FileHashMap map{{"quor.dat", exe_hash_}, {"quor_shim.dll", shim_hash_}};
  auto record = run_integrity_check(odd, vault_, &map);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)->dirs[0].final_path, fs::canonical(odd).string() + "/");
  // A game directory that is a file: a clear text, the odd bytes shown replaced.
  auto file_dir = run_integrity_check(odd / "quor.dat", vault_, &map);
  ASSERT_FALSE(file_dir);
  // The final path above keeps the raw bytes, whereas a message must be valid text: each of the
  // two bad bytes turns into U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(file_dir.error(), "Integrity: cannot open " + dir_.path().string() +
                                  "/Quor-\xef\xbf\xbd\xef\xbf\xbd/quor.dat: Not a directory (os "
                                  "error 20)");
}

}  // namespace
}  // namespace qz::launch

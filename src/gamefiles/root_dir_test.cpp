#include "gamefiles/root_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "base/hash.h"
#include "gamefiles/file_hash.h"
#include "gamefiles/file_tree.h"
#include "gamefiles/root_dir_testing.h"
#include "testing/temp_dir.h"

namespace qz::gamefiles {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLinkLoop = "Too many levels of symbolic links (os error 40)";

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_fd(int fd) {
  std::string out;
  char buf[4096];
  while (ssize_t n = ::read(fd, buf, sizeof buf)) {
    if (n < 0)
      return "read failed";
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Every entry below `dir` (links not followed) with what it holds: the SHA-1 of a file, the
// target of a link, "dir" for a directory.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_symlink())
      entries[rel] = "link to " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      entries[rel] = "dir";
    else
      entries[rel] = to_hex(sha1_file(e.path()).value());
  }
  return entries;
}

// Runs every test twice: resolving with openat2, and by the component walk that stands in for
// it on kernels without openat2. Both must give the same answers.
class RootDirTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam())
      walk_.emplace();
    fs::create_directories(outside_ / "sub");
    write_file(outside_ / "secret.pak", "outside secret");
    write_file(outside_ / "sub" / "x.pak", "outside x");
    fs::create_directories(game_ / "real" / "deeper");
    write_file(game_ / "real" / "a.pak", "inside a");
    fs::create_directory_symlink(outside_, game_ / "data");
    fs::create_directory_symlink(game_ / "real", game_ / "linkparent");
    fs::create_directory_symlink("real", game_ / "relparent");
    fs::create_symlink(outside_ / "secret.pak", game_ / "leaflink");
    root_ = RootDir::open(game_).value();
  }

  std::optional<ScopedComponentWalk> walk_;
  TempDir temp_;
  fs::path game_ = temp_ / "game";
  fs::path outside_ = temp_ / "outside";
  std::optional<RootDir> root_;
};

INSTANTIATE_TEST_SUITE_P(Resolutions,
                         RootDirTest,
                         ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ComponentWalk" : "Openat2"; });

TEST_P(RootDirTest, NoOperationPassesThroughALink) {
  const RootDir& root = *root_;
  const auto outside_before = snapshot(outside_);
  const auto game_before = snapshot(game_);
  using Op = std::function<std::string()>;
  auto text = [](const auto& result) { return result ? std::string("ok") : result.error().text; };
  struct Case {
    const char* what;
    Op op;
  };
  // `data` is a link to a directory outside; `linkparent` and `relparent` link to a directory
  // inside: no component may be a link either way.
  const Case cases[] = {
      {"stat", [&] { return text(root.stat("data/secret.pak")); }},
      {"stat inside", [&] { return text(root.stat("linkparent/a.pak")); }},
      {"stat relative", [&] { return text(root.stat("relparent/a.pak")); }},
      {"open", [&] { return text(root.open_read("data/secret.pak")); }},
      {"open inside", [&] { return text(root.open_read("linkparent/a.pak")); }},
      {"open leaf link", [&] { return text(root.open_read("leaflink")); }},
      {"hash", [&] { return text(sha1_file_hex(root, "data/secret.pak")); }},
      {"hash leaf link", [&] { return text(sha1_file_hex(root, "leaflink")); }},
      {"create", [&] { return text(root.create("data/new.pak")); }},
      {"create inside", [&] { return text(root.create("linkparent/new.pak")); }},
      {"list", [&] { return text(root.list("data")); }},
      {"list below", [&] { return text(root.list("data/sub")); }},
      {"list inside", [&] { return text(root.list("linkparent/deeper")); }},
      {"make dirs", [&] { return text(root.make_dirs("data/new/dir")); }},
      {"make dirs at link", [&] { return text(root.make_dirs("data")); }},
      {"make dirs inside", [&] { return text(root.make_dirs("linkparent/deeper")); }},
      {"unlink", [&] { return text(root.unlink("data/secret.pak")); }},
      {"unlink inside", [&] { return text(root.unlink("linkparent/a.pak")); }},
      {"remove dir", [&] { return text(root.remove_dir("data/sub")); }},
      {"link from", [&] { return text(root.link("data/secret.pak", "stolen.pak")); }},
      {"link to", [&] { return text(root.link("real/a.pak", "data/planted.pak")); }},
      {"rename from", [&] { return text(root.rename("data/secret.pak", "stolen.pak")); }},
      {"rename to", [&] { return text(root.rename("real/a.pak", "data/secret.pak")); }},
      {"rename new to", [&] { return text(root.rename_new("real/a.pak", "data/fresh.pak")); }},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.op(), kLinkLoop) << c.what;
  // Nothing to examine there, so nothing is deleted: success as if it were gone.
  EXPECT_TRUE(remove_file_forced(root, "data/secret.pak"));
  EXPECT_EQ(walk_files(game_), std::vector<std::string>{"real/a.pak"});
  EXPECT_EQ(snapshot(outside_), outside_before);
  EXPECT_EQ(snapshot(game_), game_before);
}

TEST_P(RootDirTest, ALinkAtTheEndIsAnEntryOfItsOwn) {
  const RootDir& root = *root_;
  OsResult<FileFacts> facts = root.stat("leaflink");
  ASSERT_TRUE(facts) << facts.error().text;
  EXPECT_EQ(facts->kind, FileKind::kSymlink);
  EXPECT_EQ(root.stat("data").value().kind, FileKind::kSymlink);
  EXPECT_EQ(root.create("leaflink").error().text, "File exists (os error 17)");
  EXPECT_EQ(root.remove_dir("data").error().text, "Not a directory (os error 20)");

  ASSERT_TRUE(root.link("leaflink", "leaflink2"));
  EXPECT_EQ(fs::read_symlink(game_ / "leaflink2"), outside_ / "secret.pak");
  ASSERT_TRUE(root.rename("leaflink2", "real/moved_link"));
  EXPECT_TRUE(fs::is_symlink(game_ / "real" / "moved_link"));
  ASSERT_TRUE(root.unlink("leaflink"));
  ASSERT_TRUE(root.unlink("data"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game_ / "leaflink")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game_ / "data")));
  // The targets stay.
  EXPECT_EQ(snapshot(outside_).size(), 3u);
}

TEST_P(RootDirTest, WorksOnPlainFilesAndDirectories) {
  const RootDir& root = *root_;
  ASSERT_TRUE(root.make_dirs("Data/UI/new"));
  ASSERT_TRUE(root.make_dirs("Data/UI/new"));  // already there
  ASSERT_TRUE(root.make_dirs("Data/UI"));
  EXPECT_EQ(root.make_dirs("real/a.pak/x").error().text, "Not a directory (os error 20)");
  EXPECT_TRUE(fs::is_directory(game_ / "Data" / "UI" / "new"));

  OsResult<UniqueFd> out = root.create("Data/UI/new/menu.png");
  ASSERT_TRUE(out) << out.error().text;
  ASSERT_EQ(::write(out->get(), "png!", 4), 4);
  out->reset();
  EXPECT_EQ(root.create("Data/UI/new/menu.png").error(), OsError::from_code(EEXIST));

  OsResult<UniqueFd> in = root.open_read("Data/UI/new/menu.png");
  ASSERT_TRUE(in) << in.error().text;
  EXPECT_EQ(read_fd(in->get()), "png!");

  OsResult<FileFacts> facts = root.stat("Data/UI/new/menu.png");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->kind, FileKind::kRegular);
  EXPECT_EQ(facts->size, 4u);
  EXPECT_EQ(facts->link_count, 1u);
  EXPECT_EQ(root.stat("Data").value().kind, FileKind::kDirectory);

  ASSERT_TRUE(root.link("Data/UI/new/menu.png", "real/linked.png"));
  EXPECT_EQ(root.stat("real/linked.png").value().link_count, 2u);
  EXPECT_EQ(root.link("real/a.pak", "real/linked.png").error().text, "File exists (os error 17)");
  ASSERT_TRUE(root.rename("real/a.pak", "real/linked.png"));  // replaces
  EXPECT_EQ(root.stat("Data/UI/new/menu.png").value().link_count, 1u);
  EXPECT_EQ(read_fd(root.open_read("real/linked.png")->get()), "inside a");
  // Renaming without replacing: a name in use, even by a link, is left alone.
  write_file(game_ / "real" / "b.pak", "inside b");
  for (const char* taken : {"real/linked.png", "leaflink", "real/deeper"}) {
    EXPECT_EQ(root.rename_new("real/b.pak", taken).error().text, "File exists (os error 17)")
        << taken;
  }
  EXPECT_EQ(read_fd(root.open_read("real/linked.png")->get()), "inside a");
  ASSERT_TRUE(root.rename_new("real/b.pak", "real/c.pak"));
  EXPECT_EQ(read_fd(root.open_read("real/c.pak")->get()), "inside b");
  EXPECT_EQ(root.stat("real/b.pak").error(), OsError::from_code(ENOENT));
  ASSERT_TRUE(root.unlink("real/c.pak"));

  EXPECT_EQ(root.remove_dir("Data/UI/new").error().text, "Directory not empty (os error 39)");
  EXPECT_EQ(root.unlink("Data/UI").error().text, "Is a directory (os error 21)");
  ASSERT_TRUE(root.unlink("Data/UI/new/menu.png"));
  ASSERT_TRUE(root.remove_dir("Data/UI/new"));
  EXPECT_EQ(root.stat("Data/UI/new").error(), OsError::from_code(ENOENT));
  EXPECT_EQ(root.open_read("nothing/here").error().text, "No such file or directory (os error 2)");

  // The root itself, by kind, without "." and "..".
  OsResult<std::vector<DirEntry>> entries = root.list("");
  ASSERT_TRUE(entries);
  std::map<std::string, FileKind> kinds;
  for (const DirEntry& e : *entries)
    kinds[e.name] = e.kind;
  EXPECT_EQ(kinds, (std::map<std::string, FileKind>{{"Data", FileKind::kDirectory},
                                                    {"data", FileKind::kSymlink},
                                                    {"leaflink", FileKind::kSymlink},
                                                    {"linkparent", FileKind::kSymlink},
                                                    {"real", FileKind::kDirectory},
                                                    {"relparent", FileKind::kSymlink}}));
}

TEST_P(RootDirTest, RefusesPathsThatAreNotPlainRelativeOnes) {
  const RootDir& root = *root_;
  const auto before = snapshot(temp_.path());
  struct Case {
    std::string rel;
    const char* error;
  };
  const Case cases[] = {
      {"../outside/secret.pak",
       "unsafe path \"../outside/secret.pak\": \".\" and \"..\" are not allowed"},
      {"real/../../outside/secret.pak",
       "unsafe path \"real/../../outside/secret.pak\": \".\" and \"..\" are not allowed"},
      {"real/..", "unsafe path \"real/..\": \".\" and \"..\" are not allowed"},
      {"./real", "unsafe path \"./real\": \".\" and \"..\" are not allowed"},
      {"/etc/passwd", "unsafe path \"/etc/passwd\": absolute paths are not allowed"},
      {"", "unsafe path \"\": it is empty"},
      {"real//a.pak", "unsafe path \"real//a.pak\": it has an empty component"},
      {"real/", "unsafe path \"real/\": it has an empty component"},
      {std::string("real/a.pak\0x", 12),
       "unsafe path \"real/a.pak\\x00x\": it contains a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const OsError refused = OsError::without_code(c.error);
    EXPECT_EQ(root.stat(c.rel).error(), refused);
    EXPECT_EQ(root.open_read(c.rel).error(), refused);
    EXPECT_EQ(root.create(c.rel).error(), refused);
    EXPECT_EQ(root.make_dirs(c.rel).error(), refused);
    EXPECT_EQ(root.unlink(c.rel).error(), refused);
    EXPECT_EQ(root.remove_dir(c.rel).error(), refused);
    EXPECT_EQ(root.link(c.rel, "x").error(), refused);
    EXPECT_EQ(root.link("real/a.pak", c.rel).error(), refused);
    EXPECT_EQ(root.rename(c.rel, "x").error(), refused);
    EXPECT_EQ(root.rename("real/a.pak", c.rel).error(), refused);
    if (!c.rel.empty()) {
      EXPECT_EQ(root.list(c.rel).error(), refused);
    }
  }
  EXPECT_EQ(snapshot(temp_.path()), before);

  // On Linux a backslash is part of a name, as players' files may have it.
  ASSERT_TRUE(root.create("real\\odd name.txt"));
  EXPECT_TRUE(fs::is_regular_file(game_ / "real\\odd name.txt"));
}

TEST_P(RootDirTest, OpensOnlyRegularFilesAndNeverBlocks) {
  ASSERT_EQ(::mkfifo((game_ / "pipe").c_str(), 0644), 0);
  const RootDir& root = *root_;
  // A FIFO without a writer would block an ordinary open for good.
  EXPECT_EQ(root.open_read("pipe").error(), OsError::without_code("not a regular file"));
  EXPECT_EQ(root.open_read("real").error(), OsError::without_code("not a regular file"));
  EXPECT_EQ(root.stat("pipe").value().kind, FileKind::kOther);
  EXPECT_EQ(root.create("pipe").error().text, "File exists (os error 17)");
}

TEST(RootDir, OpeningAMissingRootFails) {
  TempDir temp;
  EXPECT_EQ(RootDir::open(temp / "missing").error(), OsError::from_code(ENOENT));
  write_file(temp / "file", "x");
  EXPECT_EQ(RootDir::open(temp / "file").error(), OsError::from_code(ENOTDIR));
}

TEST(RootDir, FaultHookFailsTheChosenOperationOnTheChosenPath) {
  TempDir temp;
  fs::create_directories(temp / "vault");
  auto refill = [&] {
    for (const fs::directory_entry& e : fs::directory_iterator(temp / "vault"))
      fs::remove_all(e.path());
    fs::create_directories(temp / "vault" / "dir");
    write_file(temp / "vault" / "blob", "blob");
    write_file(temp / "vault" / "other", "other");
  };
  const RootDir vault = RootDir::open(temp / "vault").value();
  const fs::path blob = temp / "vault" / "blob";
  auto fails = [](const auto& result) { return !result && result.error().code == 1260; };
  struct Case {
    FileOp op;
    fs::path path;
    std::function<bool()> fails_on_path;
    std::function<bool()> fails_elsewhere;
  };
  const Case cases[] = {
      {FileOp::kStat, blob, [&] { return fails(vault.stat("blob")); },
       [&] { return fails(vault.stat("other")); }},
      {FileOp::kOpenRead, blob, [&] { return fails(sha1_file_hex(vault, "blob")); },
       [&] { return fails(vault.open_read("other")); }},
      {FileOp::kCreate, temp / "vault" / "new", [&] { return fails(vault.create("new")); },
       [&] { return fails(vault.create("new2")); }},
      {FileOp::kList, temp / "vault", [&] { return fails(vault.list("")); },
       [&] { return fails(vault.list("dir")); }},
      {FileOp::kMakeDirs, temp / "vault" / "a" / "b", [&] { return fails(vault.make_dirs("a/b")); },
       [&] { return fails(vault.make_dirs("a")); }},
      {FileOp::kUnlink, blob, [&] { return fails(vault.unlink("blob")); },
       [&] { return fails(vault.remove_dir("dir")); }},
      {FileOp::kRemoveDir, temp / "vault" / "dir", [&] { return fails(vault.remove_dir("dir")); },
       [&] { return fails(vault.unlink("new")); }},
      // Link and rename fail when either end is the chosen path.
      {FileOp::kLink, blob, [&] { return fails(vault.link("blob", "l1")); },
       [&] { return fails(vault.link("other", "l2")); }},
      {FileOp::kLink, blob, [&] { return fails(vault.link("other", "blob")); },
       [&] { return fails(vault.rename("other", "blob")); }},
      {FileOp::kRename, blob, [&] { return fails(vault.rename("blob", "r")); },
       [&] { return fails(vault.rename("l2", "r2")); }},
      {FileOp::kRename, blob, [&] { return fails(vault.rename("r2", "blob")); },
       [&] { return fails(vault.link("r2", "r3")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    refill();
    auto before = snapshot(temp.path());
    {
      ScopedFileFault fault(c.op, c.path, 1260);
      EXPECT_TRUE(c.fails_on_path());
      EXPECT_EQ(fault.hits(), 1u);
      EXPECT_EQ(snapshot(temp.path()), before);  // failed before touching anything
      EXPECT_FALSE(c.fails_elsewhere());
    }
    // Gone with its scope.
    EXPECT_FALSE(c.fails_on_path());
  }
  refill();
  ScopedFileFault blocked(FileOp::kOpenRead, temp / "vault" / "other", 225);
  OsResult<std::string> hash = sha1_file_hex(vault, "other");
  ASSERT_FALSE(hash);
  EXPECT_EQ(hash.error().text, "Unknown error 225 (os error 225)");
  EXPECT_EQ(classify_replace_error(hash.error()), ReplaceErrorClass::kAntivirus);
}

}  // namespace
}  // namespace qz::gamefiles

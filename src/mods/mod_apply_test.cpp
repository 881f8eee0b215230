#include "mods/mod_apply.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/hash.h"
#include "base/tar_header.h"
#include "base/tar_writer.h"
#include "gamefiles/root_dir_testing.h"
#include "mods/sanitize_png.h"
#include "mods/sanitize_wav.h"
#include "mods/test_media.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::mods {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::output_of;
using test::run_or_throw;
using test::shell_quote;

using test::make_png;
using test::make_wav;

Bytes sanitized(const Bytes& file, bool audio) {
  return (audio ? sanitize_wav(file) : sanitize_png(file)).value();
}

std::string blob_of(const Bytes& file, bool audio) {
  return to_hex(sha1(sanitized(file, audio)));
}

// An archive of regular files in order, by our own writer.
struct ArchiveFile {
  std::string path;
  Bytes content;
};
Bytes archive_of(const std::vector<ArchiveFile>& files) {
  Bytes out;
  tar::Writer writer([&](std::span<const uint8_t> b) -> Result<void> {
    out.insert(out.end(), b.begin(), b.end());
    return {};
  });
  for (const ArchiveFile& f : files)
    EXPECT_TRUE(writer.append_file(f.path, f.content));
  EXPECT_TRUE(writer.finish());
  return out;
}

// One ustar header block of any type and declared size, written by hand.
Bytes raw_header(std::string_view name, char type, uint64_t size) {
  Bytes b(tar::kBlockSize, 0);
  std::copy(name.begin(), name.end(), b.begin());
  std::string fields = fmt::format("{:07o}", 0644);
  std::copy(fields.begin(), fields.end(), b.begin() + tar::kMode.offset);
  std::string octal = fmt::format("{:011o}", size);
  std::copy(octal.begin(), octal.end(), b.begin() + tar::kSize.offset);
  b[tar::kTypeFlag] = static_cast<uint8_t>(type);
  const std::string magic(
      "ustar\0"
      "00",
      8);
  std::copy(magic.begin(), magic.end(), b.begin() + tar::kMagicVersion.offset);
  std::string sum = fmt::format("{:06o}", tar::unsigned_checksum(std::span<const uint8_t, 512>(
                                              b.data(), tar::kBlockSize))) +
                    '\0';
  std::copy(sum.begin(), sum.end(), b.begin() + tar::kChecksum.offset);
  return b;
}

// The game files a mod may name, as a manifest's own hashes give them.
const std::map<std::string, std::string> kManifest = {
    {"data/ui/logo.png", "1111111111111111111111111111111111111111"},
    {"data/ui/title.png", "2222222222222222222222222222222222222222"},
    {"data/core.pak", "3333333333333333333333333333333333333333"},
    {"script/main.lua", "4444444444444444444444444444444444444444"},
    {"sound/hit.wav", "5555555555555555555555555555555555555555"},
    {"bgm/theme.wav", "6666666666666666666666666666666666666666"},
};

// The entries of a directory with their content, to show that nothing there changed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_symlink())
      files[rel] = "link to " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) {
      Bytes b = test::read_file_bytes(e.path());
      files[rel] = std::string(b.begin(), b.end());
    } else
      files[rel] = "directory";
  }
  return files;
}

// Every file of a vault directory by kind: blobs whose `sha1sum` equals their name, and the
// rest. Called after each test: a blob never holds anything but its own content.
struct VaultState {
  std::set<std::string> blobs;
  std::set<std::string> temporaries;  // named with the shared temporary suffix
  std::set<std::string> others;
};
VaultState vault_state(const fs::path& vault) {
  VaultState state;
  if (!fs::exists(vault))
    return state;
  std::map<std::string, std::string> sums;
  std::istringstream lines(
      output_of("cd " + shell_quote(vault.string()) + " && sha1sum -- * 2>/dev/null"));
  for (std::string line; std::getline(lines, line);)
    sums[line.substr(42)] = line.substr(0, 40);
  for (const auto& e : fs::directory_iterator(vault)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(kAtomicTempSuffix))
      state.temporaries.insert(name);
    else if (sums.contains(name) && sums[name] == name)
      state.blobs.insert(name);
    else
      state.others.insert(name);
  }
  return state;
}

class ModApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game_ / "data" / "ui");
    fs::create_directories(game_ / "sound");
    test::write_file(game_ / "data" / "ui" / "logo.png", "the game's own logo");
    test::write_file(game_ / "sound" / "hit.wav", "");
    fs::create_symlink("../data", game_ / "sound" / "link");
    game_before_ = snapshot(game_);
  }

  void TearDown() override {
    EXPECT_EQ(snapshot(game_), game_before_) << "the game directory is never written";
    VaultState state = vault_state(vault_);
    EXPECT_TRUE(state.others.empty())
        << "a vault file that does not hash to its name: " << *state.others.begin();
    if (!keeps_temporaries_) {
      EXPECT_TRUE(state.temporaries.empty());
    }
  }

  UniqueFd open_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_TRUE(fd.valid()) << path;
    return fd;
  }

  Result<ModOverrides> apply_bytes(const Bytes& archive,
                                   const std::map<std::string, std::string>& manifest = kManifest) {
    const fs::path path = dir_ / fmt::format("mod{}.tar", ++archives_);
    test::write_file(path, archive);
    return apply_file(path, manifest);
  }

  Result<ModOverrides> apply_file(const fs::path& path,
                                  const std::map<std::string, std::string>& manifest = kManifest) {
    return apply_mod_archive(open_file(path), ManifestPathIndex(manifest), vault_);
  }

  std::set<std::string> blobs() { return vault_state(vault_).blobs; }

  TempDir dir_;
  fs::path vault_ = dir_ / "Vault";
  fs::path game_ = dir_ / "Quor";
  std::map<std::string, std::string> game_before_;
  int archives_ = 0;
  bool keeps_temporaries_ = false;
};

TEST(ManifestPathIndex, FindsByLowerCaseAndKeepsTheSmallerTwin) {
  const std::map<std::string, std::string> manifest = {
      {"Data/UI/Logo.png", "1"},  {"data/ui/LOGO.png", "2"},   {"data/ui/logo.PNG", "3"},
      {"Sound/Ünïcode.WAV", "4"}, {"data\\ui\\back.png", "5"},
  };
  ManifestPathIndex index(manifest);
  ASSERT_NE(index.find("data/ui/logo.png"), nullptr);
  EXPECT_EQ(*index.find("data/ui/logo.png"), "Data/UI/Logo.png");
  ASSERT_NE(index.find("sound/ünïcode.wav"), nullptr);
  EXPECT_EQ(*index.find("sound/ünïcode.wav"), "Sound/Ünïcode.WAV");
  EXPECT_EQ(index.find("Data/UI/Logo.png"), nullptr) << "keys are lower case";
  EXPECT_EQ(index.find("data/ui/back.png"), nullptr) << "a manifest's '\\' stays as it is";
  ASSERT_NE(index.find("data\\ui\\back.png"), nullptr);

  // The digest covers every path, case twins too, sorted bytewise with a NUL after each.
  std::string list;
  for (const auto& [path, hash] : manifest)
    list += path + '\0';
  EXPECT_EQ(index.paths_digest(), to_hex(sha256(list)));
  const std::map<std::string, std::string> one_less(std::next(manifest.begin()), manifest.end());
  EXPECT_NE(ManifestPathIndex(one_less).paths_digest(), index.paths_digest());
  const std::map<std::string, std::string> other_hashes = {{"Data/UI/Logo.png", "x"},
                                                           {"data/ui/LOGO.png", "y"},
                                                           {"data/ui/logo.PNG", "z"},
                                                           {"Sound/Ünïcode.WAV", "w"},
                                                           {"data\\ui\\back.png", "v"}};
  EXPECT_EQ(ManifestPathIndex(other_hashes).paths_digest(), index.paths_digest())
      << "only the paths count";
  EXPECT_EQ(ManifestPathIndex(std::map<std::string, std::string>{}).paths_digest(),
            to_hex(sha256("")));
}

TEST(ArchiveEntryKey, NormalisesTheEntryPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"./Data\\UI/Title.PNG", "data/ui/title.png"},
      {"./././data/x", "data/x"},
      {"///data/x", "data/x"},
      {"/./data/x", "./data/x"},
      {"../x", "../x"},
      {"data/./x", "data/./x"},
      {"SOUND/\xC3\x9C.WAV", "sound/\xC3\xBC.wav"},
      {"data/\xFF.png", "data/\xEF\xBF\xBD.png"},  // not UTF-8: U+FFFD
      {"", ""},
  };
  for (const auto& [path, key] : cases)
    EXPECT_EQ(archive_entry_key(path), key) << path;
}

TEST_F(ModApplyTest, AppliesEachMatchingFileUnderTheManifestsSpelling) {
  const Bytes logo = make_png(5, 3, 1);
  const Bytes hit = make_wav(100);
  auto table = apply_bytes(archive_of({
      {"readme.txt", Bytes{'h', 'i'}},
      {"./DATA/UI/Logo.png", logo},
      {"preview.png", make_png(2, 2, 9)},
      {"Sound\\Hit.WAV", hit},
  }));
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(*table, (ModOverrides{{"data/ui/logo.png", blob_of(logo, false)},
                                  {"sound/hit.wav", blob_of(hit, true)}}));
  EXPECT_EQ(blobs(), (std::set<std::string>{blob_of(logo, false), blob_of(hit, true)}));
  EXPECT_EQ(test::read_file_bytes(vault_ / blob_of(logo, false)), sanitized(logo, false));

  struct stat st {};
  ASSERT_EQ(::stat((vault_ / blob_of(logo, false)).c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0644u &
                             ~[] {
                               mode_t mask = ::umask(0);
                               ::umask(mask);
                               return mask;
                             }())
      << "blobs keep ordinary permissions";
}

TEST_F(ModApplyTest, ArchivesWithNothingToApplyGiveAnEmptyTable) {
  Bytes only_dirs = raw_header("data/", '5', 0);
  Bytes more = raw_header("data/ui/", '5', 0);
  only_dirs.insert(only_dirs.end(), more.begin(), more.end());
  only_dirs.resize(only_dirs.size() + 1024, 0);
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"no entries", archive_of({})},
      {"only directories", only_dirs},
      {"files that match no manifest path",
       archive_of({{"readme.txt", {'x'}}, {"data/ui/other.png", make_png(1, 1, 0)}})},
  };
  for (const auto& [name, archive] : cases) {
    SCOPED_TRACE(name);
    auto table = apply_bytes(archive);
    ASSERT_TRUE(table) << table.error();
    EXPECT_TRUE(table->empty());
  }
  EXPECT_TRUE(blobs().empty());
}

TEST_F(ModApplyTest, EveryFailureEndsTheArchiveWithItsText) {
  const Bytes png = make_png(4, 4, 2);
  const Bytes wav = make_wav(64);
  // A sound of exactly the limit, and one byte more (the size is judged before anything else).
  const Bytes at_limit = make_wav((kModFileSizeLimit - 44) / 2);
  ASSERT_EQ(at_limit.size(), kModFileSizeLimit);
  Bytes over_limit = at_limit;
  over_limit.push_back(0);
  Bytes claims_3gib = raw_header("sound/hit.wav", '0', 3ull << 30);
  claims_3gib.resize(claims_3gib.size() + 4096, 7);
  Bytes cut_content = raw_header("data/ui/logo.png", '0', png.size());
  cut_content.insert(cut_content.end(), png.begin(), png.begin() + 10);
  Bytes damaged = archive_of({{"readme.txt", {'x'}}, {"data/ui/logo.png", png}});
  damaged[512 + 512 + 5] ^= 0x55;  // inside the second header's name
  // An image within the limit that zlib's fastest level, which re-encodes it, makes larger.
  const Bytes grows = test::make_sparse_png(4096, 2048, 16, 60);
  ASSERT_LE(grows.size(), kModFileSizeLimit);
  const size_t grown = sanitize_png(grows).value().size();
  ASSERT_GT(grown, kModFileSizeLimit);

  struct Case {
    std::string name;
    Bytes archive;
    std::string error;  // empty: applies
  };
  const std::vector<Case> cases = {
      {"not moddable", archive_of({{"Script/Main.lua", {'x'}}}),
       "file 'script/main.lua' is not in the moddable whitelist"},
      {"protected", archive_of({{"data/core.pak", png}}),
       "file 'data/core.pak' is not in the moddable whitelist"},
      {"at the size limit", archive_of({{"sound/hit.wav", at_limit}}), ""},
      {"one byte over", archive_of({{"sound/hit.wav", over_limit}}),
       "file 'sound/hit.wav' is 2097153 bytes, exceeds 2097152 byte limit"},
      {"a cut archive declaring 3 GiB", claims_3gib,
       "file 'sound/hit.wav' is 3221225472 bytes, exceeds 2097152 byte limit"},
      {"content cut short", cut_content,
       "Failed to read 'data/ui/logo.png': the archive ends inside the content of the entry at "
       "offset 0"},
      {"a PNG as a sound", archive_of({{"bgm/theme.wav", png}}),
       "failed to sanitize 'bgm/theme.wav': " + sanitize_wav(png).error()},
      {"a WAV as an image", archive_of({{"data/ui/title.png", wav}}),
       "failed to sanitize 'data/ui/title.png': " + sanitize_png(wav).error()},
      {"re-encoded over the limit", archive_of({{"data/ui/title.png", grows}}),
       fmt::format("file 'data/ui/title.png' is {} bytes, exceeds 2097152 byte limit", grown)},
      {"a damaged header", damaged, "Tar entry error: header checksum mismatch at offset 1024"},
      {"not a tar archive", Bytes(1536, 'x'),
       "Tar entry error: invalid checksum field in the header at offset 0"},
  };
  ASSERT_TRUE(sanitize_wav(png).error().starts_with("Invalid WAV: "));
  ASSERT_TRUE(sanitize_png(wav).error().starts_with("Invalid PNG: "));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = apply_bytes(c.archive);
    EXPECT_EQ(table ? "" : table.error(), c.error);
  }
  EXPECT_EQ(blobs(), std::set<std::string>{blob_of(at_limit, true)});
}

TEST_F(ModApplyTest, ACancelIsSeenBetweenEntries) {
  const Bytes logo = make_png(3, 3, 1);
  const Bytes title = make_png(2, 2, 2);
  const fs::path path = dir_ / "mod.tar";
  test::write_file(path, archive_of({{"data/ui/logo.png", logo}, {"data/ui/title.png", title}}));
  // Cancelled as soon as the first entry's blob is in the vault.
  int asked = 0;
  auto cancelled = [&] {
    ++asked;
    return !blobs().empty();
  };
  auto table = apply_mod_archive(open_file(path), ManifestPathIndex(kManifest), vault_, cancelled);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error(), "cancelled");
  EXPECT_EQ(blobs(), std::set<std::string>{blob_of(logo, false)});
  EXPECT_EQ(asked, 2);

  // Never cancelled, it asks before each entry and once more before the end.
  asked = 0;
  table = apply_mod_archive(open_file(path), ManifestPathIndex(kManifest), vault_, [&] {
    ++asked;
    return false;
  });
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->size(), 2u);
  EXPECT_EQ(asked, 3);
}

TEST_F(ModApplyTest, LinksAndUnsafeNamesApplyNothing) {
  const fs::path src = dir_ / "src";
  fs::create_directories(src / "data" / "ui");
  fs::create_directories(src / "x");
  test::write_file(src / "x" / "a.png", make_png(3, 3, 3));
  fs::create_hard_link(src / "x" / "a.png", src / "data" / "ui" / "logo.png");
  fs::create_symlink("/etc/passwd", src / "data" / "ui" / "title.png");
  run_or_throw(fmt::format("tar -C {} -cf {} x/a.png data/ui/logo.png data/ui/title.png",
                           shell_quote(src.string()), shell_quote((dir_ / "links.tar").string())));
  // GNU tar keeps "../x" and "/etc/passwd" as they are with -P.
  fs::create_directories(src / "sub");
  run_or_throw(fmt::format("cd {} && tar -P -cf {} ../x/a.png /etc/passwd",
                           shell_quote((src / "sub").string()),
                           shell_quote((dir_ / "unsafe.tar").string())));
  // Were "../x/a.png" taken for "x/a.png", the archive would fail: that path is not moddable.
  std::map<std::string, std::string> with_x = kManifest;
  with_x["x/a.png"] = "0";
  for (const auto& [name, manifest] :
       {std::pair{"links.tar", kManifest}, std::pair{"unsafe.tar", with_x}}) {
    SCOPED_TRACE(name);
    auto table = apply_file(dir_ / name, manifest);
    ASSERT_TRUE(table) << table.error();
    EXPECT_TRUE(table->empty());
  }
  EXPECT_TRUE(blobs().empty());
  EXPECT_FALSE(fs::exists(dir_ / "x")) << "nothing is extracted anywhere";
}

TEST_F(ModApplyTest, TheLaterEntryWinsAndBothBlobsStay) {
  const Bytes first = make_png(2, 2, 4);
  const Bytes second = make_png(2, 2, 5);
  auto table = apply_bytes(archive_of({{"data/ui/logo.png", first}, {"DATA/UI/LOGO.PNG", second}}));
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(*table, (ModOverrides{{"data/ui/logo.png", blob_of(second, false)}}));
  EXPECT_EQ(blobs(), (std::set<std::string>{blob_of(first, false), blob_of(second, false)}));
}

TEST_F(ModApplyTest, AFailureAtTheTenthEntryKeepsNineBlobsAndClosesTheArchive) {
  std::map<std::string, std::string> manifest;
  std::vector<ArchiveFile> files;
  std::set<std::string> expected;
  for (int i = 1; i <= 10; ++i) {
    const std::string path = fmt::format("data/ui/{:02}.png", i);
    manifest[path] = "0";
    files.push_back({path, i < 10 ? make_png(3, 2, static_cast<uint8_t>(i)) : Bytes{'n', 'o'}});
    if (i < 10)
      expected.insert(blob_of(files.back().content, false));
  }
  test::write_file(dir_ / "ten.tar", archive_of(files));
  UniqueFd fd = open_file(dir_ / "ten.tar");
  const int raw = fd.get();
  auto table = apply_mod_archive(std::move(fd), ManifestPathIndex(manifest), vault_);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error(),
            "failed to sanitize 'data/ui/10.png': " + sanitize_png(Bytes{'n', 'o'}).error());
  EXPECT_EQ(blobs(), expected);
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "the archive is closed";
}

TEST_F(ModApplyTest, TheArchiveIsClosedOnEveryWayOut) {
  test::write_file(dir_ / "empty.tar", archive_of({}));
  test::write_file(dir_ / "Vault-file", "a file where the vault should be");
  struct Case {
    std::string name;
    fs::path vault;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"success", vault_, ""},
           {"vault not made", dir_ / "Vault-file",
            "Failed to create vault: Not a directory (os error 20)"},
           {"vault below a file", dir_ / "Vault-file" / "Vault",
            "Failed to create vault: Not a directory (os error 20)"},
       }) {
    SCOPED_TRACE(c.name);
    UniqueFd fd = open_file(dir_ / "empty.tar");
    const int raw = fd.get();
    auto table = apply_mod_archive(std::move(fd), ManifestPathIndex(kManifest), c.vault);
    EXPECT_EQ(table ? "" : table.error(), c.error);
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  }
}

TEST_F(ModApplyTest, AMissingVaultIsMadeWithItsParents) {
  const Bytes logo = make_png(2, 3, 6);
  vault_ = dir_ / "base" / "channels" / "Vault";
  auto table = apply_bytes(archive_of({{"data/ui/logo.png", logo}}));
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(blobs(), std::set<std::string>{blob_of(logo, false)});
}

TEST_F(ModApplyTest, AFifoOrDirectoryAsTheArchiveIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo.tar").c_str(), 0644), 0);
  fs::create_directory(dir_ / "dir.tar");
  for (const char* name : {"fifo.tar", "dir.tar"}) {
    SCOPED_TRACE(name);
    const auto start = std::chrono::steady_clock::now();
    auto table = apply_file(dir_ / name);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(table ? "" : table.error(),
              "Failed to read tar entries: the archive is not a regular file");
  }
}

TEST_F(ModApplyTest, AFileAtTheBlobNameIsTheBlobAndIsNeverRewritten) {
  const Bytes logo = make_png(6, 6, 7);
  const std::string blob = blob_of(logo, false);
  fs::create_directories(vault_);
  test::write_file(vault_ / blob, sanitized(logo, false));
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (vault_ / blob).c_str(), old_times, 0), 0);
  struct stat before {};
  ASSERT_EQ(::stat((vault_ / blob).c_str(), &before), 0);

  auto table = apply_bytes(archive_of({{"data/ui/logo.png", logo}, {"data/ui/title.png", logo}}));
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(*table, (ModOverrides{{"data/ui/logo.png", blob}, {"data/ui/title.png", blob}}));
  struct stat after {};
  ASSERT_EQ(::stat((vault_ / blob).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(blobs(), std::set<std::string>{blob});
}

TEST_F(ModApplyTest, AFailedWriteNamesTheSystemsErrorAndLeavesNoTemporary) {
  const Bytes logo = make_png(2, 2, 8);
  const std::string blob = blob_of(logo, false);
  fs::create_directories(vault_);
  gamefiles::ScopedFileFault fault(gamefiles::FileOp::kLink, vault_ / blob, EACCES);
  auto table = apply_bytes(archive_of({{"data/ui/logo.png", logo}}));
  EXPECT_EQ(table ? "" : table.error(),
            "Failed to write mod to vault: Permission denied (os error 13)");
  EXPECT_EQ(fault.hits(), 1u);
  EXPECT_TRUE(fs::is_empty(vault_));
}

// One tree archived by GNU tar (GNU long names), bsdtar (pax records) and our writer gives one
// table.
TEST_F(ModApplyTest, ArchivesOfOneTreeByThreeWritersGiveOneTable) {
  const std::string long_name = "data/ui/" + std::string(120, 'n') + ".png";
  std::map<std::string, std::string> manifest = kManifest;
  manifest[long_name] = "0";
  const std::vector<ArchiveFile> files = {
      {"data/ui/logo.png", make_png(7, 5, 10)},
      {long_name, make_png(5, 7, 11)},
      {"sound/hit.wav", make_wav(300, 2)},
      {"readme.txt", {'r'}},
  };
  const fs::path src = dir_ / "tree";
  for (const ArchiveFile& f : files) {
    fs::create_directories((src / f.path).parent_path());
    test::write_file(src / f.path, f.content);
  }
  const std::string members = "readme.txt data sound";
  run_or_throw(fmt::format("tar -C {} -cf {} {}", shell_quote(src.string()),
                           shell_quote((dir_ / "gnu.tar").string()), members));
  run_or_throw(fmt::format("bsdtar -C {} -cf {} {}", shell_quote(src.string()),
                           shell_quote((dir_ / "bsd.tar").string()), members));
  test::write_file(dir_ / "ours.tar", archive_of(files));

  const ModOverrides expected = {{"data/ui/logo.png", blob_of(files[0].content, false)},
                                 {long_name, blob_of(files[1].content, false)},
                                 {"sound/hit.wav", blob_of(files[2].content, true)}};
  for (const char* name : {"gnu.tar", "bsd.tar", "ours.tar"}) {
    SCOPED_TRACE(name);
    auto table = apply_file(dir_ / name, manifest);
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(*table, expected);
  }
  EXPECT_EQ(blobs().size(), 3u);
}

// A process killed while it applies a large archive leaves only whole blobs under blob names,
// and leftovers that carry the shared temporary suffix; applying again gives the full table.
TEST_F(ModApplyTest, AKilledApplicationLeavesOnlyWholeBlobs) {
  keeps_temporaries_ = true;
  std::map<std::string, std::string> manifest;
  std::vector<ArchiveFile> files;
  for (int i = 0; i < 8; ++i) {
    const std::string path = fmt::format("sound/{:02}.wav", i);
    manifest[path] = "0";
    files.push_back({path, make_wav(200'000, i)});
  }
  test::write_file(dir_ / "large.tar", archive_of(files));
  ModOverrides expected;
  for (const ArchiveFile& f : files)
    expected[f.path] = blob_of(f.content, true);

  for (int delay_ms : {0, 40, 120, 250, 400, 600}) {
    SCOPED_TRACE(delay_ms);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto table = apply_mod_archive(UniqueFd(::open((dir_ / "large.tar").c_str(), O_RDONLY)),
                                     ManifestPathIndex(manifest), vault_);
      ::_exit(table ? 0 : 1);
    }
    ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0);

    VaultState state = vault_state(vault_);
    EXPECT_TRUE(state.others.empty()) << *state.others.begin();
    for (const std::string& temp : state.temporaries)
      EXPECT_EQ(temp.size(), 40 + 1 + 16 + kAtomicTempSuffix.size()) << temp;
  }
  auto table = apply_file(dir_ / "large.tar", manifest);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(*table, expected);
  VaultState state = vault_state(vault_);
  for (const auto& [path, blob] : expected)
    EXPECT_TRUE(state.blobs.contains(blob)) << path;
}

}  // namespace
}  // namespace qz::mods

/*
 * Runs finish_patch_run against real temporary directories and checks what it leaves behind: the
 * files and their link counts, the messages to the page, the stored records and the check log.
 * Each test puts blobs into the vault or serves them for download, starts a run, fills a
 * FileDecisions by hand through queue and install, and then looks at the result. Link counts and
 * inodes tell a hard link from a copy. Failures come from missing downloads, a symbolic link or
 * scripted file faults, and cancels from a page that sets the flag on a chosen message. Tests that
 * loop over cases share one fixture state, so they reset whatever the previous case left.
 */
#include "patch/finalisation.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/channel_arg.h"
#include "app/sealed_partition.h"
#include "gamefiles/cached_file.h"
#include "gamefiles/file_copy.h"
#include "gamefiles/os_error.h"
#include "gamefiles/root_dir_testing.h"
#include "gamefiles/vault.h"
#include "gamefiles/vault_refs.h"
#include "gamefiles/vfs_map.h"
#include "patch/bulk_download.h"
#include "patch/download_messages.h"
#include "patch/testing/test_run.h"
#include "platform/testing/scripted_sandbox.h"
#include "testing/files.h"

namespace qz::patch {
namespace {

namespace fs = std::filesystem;
using testing::read_vfs_map_file;

// Uses lstat, so a symbolic link is examined itself and not its target. A blob linked into the
// game directory once has 2, a copy has 1, and 0 means the path could not be examined.
uint64_t link_count(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
}

// Equal inodes on one file system mean the two names are the same file, which equal contents would
// not show. As above, 0 means the path could not be examined.
uint64_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A directory on /dev/shm (tmpfs), removed with everything in it.
class ShmDir {
 public:
  ShmDir() {
    std::string pattern = "/dev/shm/qz_test_XXXXXX";
    // mkdtemp writes the generated name into the buffer itself, so `pattern` holds the real path
    // only after success. On failure path_ stays empty, which the destructor and the test using it
    // both check.
    if (::mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
  }
  ~ShmDir() {
    // The overload with an error code does not throw for a failed removal, as a destructor must
    // not.
    std::error_code ignored;
    if (!path_.empty())
      fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The page, which also sets the cancel flag once a message holding `trigger` has come.
class CancellingPage : public framework::ChannelSink {
 public:
  CancellingPage(std::shared_ptr<PageRecorder> page,
                 std::shared_ptr<std::atomic<bool>> cancel,
                 std::string trigger)
      : page_(std::move(page)), cancel_(std::move(cancel)), trigger_(std::move(trigger)) {}
  void message(uint64_t index, std::string json_text) override {
    // The flag is set before the message is passed on, so the triggering message is still recorded
    // and the code that sent it finds the flag set at its next check.
    if (json_text.find(trigger_) != std::string::npos)
      cancel_->store(true);
    page_->message(index, std::move(json_text));
  }
  void end(uint64_t index) override { page_->end(index); }

 private:
  std::shared_ptr<PageRecorder> page_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::string trigger_;
};

// Builds the decisions that the verification phase would otherwise supply. Its helpers keep the
// parallel lists and the run's hashes consistent, so a test states only blobs and paths.
class FinalisationTest : public testing::TestRunFixture {
 protected:
  // Queues the download of `blob` for the game file `path`, as the verification phase does.
  void queue(FileDecisions& decisions, const std::string& blob, const std::string& path) {
    // The blob's name is its SHA-1 in hex, so the digest the download must match comes from the
    // name itself.
    std::optional<Sha1Digest> digest = gamefiles::digest_of_name(blob);
    ASSERT_TRUE(digest);
    decisions.downloads.push_back(
        BulkEntry{.url = game_file_url(state_, blob),
                  .name = blob,
                  .expected_sha1 = std::vector<uint8_t>(digest->begin(), digest->end()),
                  .reporter = std::make_shared<DownloadReporter>(sink_, blob, path)});
    // Pushed together with the download entry, because the two lists are matched by index.
    decisions.download_pairs.emplace_back(blob, path);
  }

  // A manifest file with its blob: listed in the run's hashes, installed by `decisions`.
  void install(PatchRun& run,
               FileDecisions& decisions,
               const std::string& path,
               const std::string& blob) {
    // The run's hashes matter as much as the install list: cleaning removes files that
    // expected_hashes does not list, and the vault references are taken from own_hashes as well as
    // from `referenced`.
    run.manifest.own_hashes[path] = blob;
    run.expected_hashes[path] = blob;
    decisions.install_list.emplace_back(path, blob);
    decisions.referenced.insert(blob);
  }

  std::optional<std::string> stored_health(std::string_view key) {
    auto value =
        app::store_get_sealed(state_.config, kv::bytes_of("sandbox_health:" + std::string(key)));
    // A failed read and an absent key both give nullopt.
    if (!value || !*value)
      return std::nullopt;
    return std::string((*value)->begin(), (*value)->end());
  }

  std::vector<std::string> keys_of(const app::SealedPartition& partition) {
    std::vector<std::string> keys;
    (void)partition.partition.scan_keys([&](kv::ByteView key) {
      keys.emplace_back(key.begin(), key.end());
      // Returning true lets the scan go on to the next key.
      return true;
    });
    return keys;
  }
};

// The plain path without downloads, with one file of each kind: a game file that becomes a link
// and a player's file that becomes a copy.
TEST_F(FinalisationTest, NothingToDownloadLinksGameFilesAndCopiesThePlayersOwn) {
  const std::string game_blob = in_vault("game bytes");
  const std::string settings_blob = in_vault("default settings");
  PatchRun& run = start_run();
  fs::create_directories(run.game_dir / "data");
  test::write_file(run.game_dir / "data" / "stale.bin", "not in the manifest");
  FileDecisions decisions;
  // The backslash is deliberate: the manifest path "data\core.bin" has to land at data/core.bin on
  // disk.
  install(run, decisions, "data\\core.bin", game_blob);
  install(run, decisions, "Settings/settings.toml", settings_blob);

  Result<PhaseEnd> end = finish_patch_run(run, std::move(decisions));
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(*end, PhaseEnd::kGoOn);

  const auto sent = messages();
  EXPECT_EQ(statuses(sent), (std::vector<std::string>{"Cleaning...", "Finalizing..."}));
  // With an empty download list neither the start nor the clearing message may be sent.
  EXPECT_EQ(count_events(sent, "downloadPhaseStart"), 0u);
  EXPECT_EQ(count_events(sent, "downloadFile"), 0u);
  // Progress is sent before each file is placed, counting from 1, so the last of two files reports
  // 2 of 2. Nothing after installing sends a message.
  EXPECT_EQ(sent.back()["data"], (nlohmann::json{{"status", "Finalizing..."},
                                                 {"processed", 2},
                                                 {"total", 2},
                                                 {"current_file", "Settings/settings.toml"}}));
  EXPECT_FALSE(fs::exists(run.game_dir / "data" / "stale.bin"));

  // The game file is the blob itself; the player's file is a copy of its own.
  EXPECT_EQ(inode_of(run.game_dir / "data" / "core.bin"), inode_of(state_.vault_dir / game_blob));
  // One name in the vault and one in the game directory make 2.
  EXPECT_EQ(link_count(state_.vault_dir / game_blob), 2u);
  EXPECT_EQ(test::read_file(run.game_dir / "Settings" / "settings.toml"), "default settings");
  EXPECT_EQ(link_count(run.game_dir / "Settings" / "settings.toml"), 1u);
  // Still 1, so an edit of the player's file cannot reach the blob.
  EXPECT_EQ(link_count(state_.vault_dir / settings_blob), 1u);
  // The copy's temporary file must be gone as well.
  EXPECT_EQ(test::names_in(run.game_dir / "Settings"), std::vector<std::string>{"settings.toml"});

  // "r 0" appears although nothing was queued, since the count is logged before the list is tested
  // for being empty.
  EXPECT_EQ(check_log_lines(), (std::vector<std::string>{"@", "c", "r 0", "d", "f", "s", "t"}));
}

// The failing download sits in the middle, so the test shows that the loop goes on past a failure
// and still records the third blob.
TEST_F(FinalisationTest, OneFailedDownloadOfThreeFailsTheRunAfterRecordingTheOthers) {
  const std::string a = serve("blob a");
  const std::string b = serve("blob b");
  const std::string missing = testing::sha1_hex("never served");
  PatchRun& run = start_run();
  FileDecisions decisions;
  // A fixed value that the current clock would not give, so that last_verified can be recognised
  // as copied from the phase start.
  decisions.phase_start = 133'000'000'000'000'000ull;
  queue(decisions, a, "data/a.bin");
  queue(decisions, missing, "data/missing.bin");
  queue(decisions, b, "data/b.bin");
  install(run, decisions, "data/a.bin", a);
  // All three are also on the install list, so an empty game directory afterwards proves that
  // installing never began.
  install(run, decisions, "data/missing.bin", missing);
  install(run, decisions, "data/b.bin", b);

  Result<PhaseEnd> end = finish_patch_run(run, std::move(decisions));
  ASSERT_FALSE(end);
  // Two layers of text: the outer one names the game file, the inner one is the download's own
  // error with the address.
  EXPECT_EQ(end.error(), "Download failed for data/missing.bin: Download failed for " +
                             game_file_url(state_, missing) + ": 404 Not Found");

  for (const std::string& blob : {a, b}) {
    std::optional<gamefiles::CachedFile> record =
        gamefiles::load_cached_file(state_.verification, blob);
    ASSERT_TRUE(record) << blob;
    auto vault = gamefiles::RootDir::open(state_.vault_dir).value();
    auto facts = vault.stat(blob).value();
    // The record must describe the file as it now lies in the vault, or the next run could not
    // rely on it.
    EXPECT_TRUE(gamefiles::record_matches(*record, facts));
    EXPECT_EQ(record->last_verified, 133'000'000'000'000'000ull);
  }
  EXPECT_FALSE(gamefiles::load_cached_file(state_.verification, missing));
  // The two good blobs are not installed either; one failed download holds back the whole list.
  EXPECT_TRUE(test::names_in(run.game_dir).empty());

  const auto sent = messages();
  EXPECT_EQ(statuses(sent), std::vector<std::string>{"Cleaning..."});
  // An assertion, because front, back and the index below need messages to exist.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), (nlohmann::json{{"event", "status"}, {"data", "Cleaning..."}}));
  EXPECT_EQ(sent[1], (nlohmann::json{{"event", "downloadPhaseStart"}, {"data", 3}}));
  // The download display is cleared even though the run fails, because that message goes out
  // before the failure is returned.
  EXPECT_EQ(sent.back(), (nlohmann::json{{"event", "downloadFile"}, {"data", nullptr}}));
  // There is no "d": that mark is set only after download_queued has succeeded.
  EXPECT_EQ(check_log_lines(), (std::vector<std::string>{"@", "c", "r 3", "t"}));
}

// Hard links cannot cross file systems, so each game file has to arrive through the copy fallback.
TEST_F(FinalisationTest, AVaultOnAnotherFileSystemIsCopiedFromWhole) {
  ShmDir shm;
  // Equal capacity is taken as a sign of the same file system, where the links would succeed and
  // the test would prove nothing.
  if (shm.path().empty() || fs::space(shm.path()).capacity == fs::space(dir_.path()).capacity)
    GTEST_SKIP() << "/dev/shm is missing or on the same file system as the temporary folder";
  // Set before in_vault and start_run, so that the blobs and the run both use the vault on the
  // other file system.
  state_.vault_dir = shm.path() / "Vault";
  fs::create_directories(state_.vault_dir);
  const std::string core = in_vault(std::string(300'000, 'c'));
  const std::string ui = in_vault("a picture");
  PatchRun& run = start_run();
  FileDecisions decisions;
  install(run, decisions, "data/core.bin", core);
  install(run, decisions, "data/ui/a.png", ui);

  Result<PhaseEnd> end = finish_patch_run(run, std::move(decisions));
  ASSERT_TRUE(end) << end.error();

  EXPECT_EQ(test::read_file(run.game_dir / "data" / "core.bin"), std::string(300'000, 'c'));
  EXPECT_EQ(test::read_file(run.game_dir / "data" / "ui" / "a.png"), "a picture");
  // A count of 1 on each side shows that these are separate copies.
  for (const fs::path& file : {run.game_dir / "data" / "core.bin",
                               run.game_dir / "data" / "ui" / "a.png", state_.vault_dir / core})
    EXPECT_EQ(link_count(file), 1u) << file;
  // The folders hold just the installed names, so no temporary file was left beside them.
  EXPECT_EQ(test::names_in(run.game_dir / "data"), (std::vector<std::string>{"core.bin", "ui"}));
  EXPECT_EQ(test::names_in(run.game_dir / "data" / "ui"), std::vector<std::string>{"a.png"});
}

// The same three files are run through both modes: a protected one, a picture that never enters
// the map, and an encrypted one.
TEST_F(FinalisationTest, TheMapHoldsTheEncryptedFilesAndWhenVirtualisedTheProtectedOnes) {
  const std::string core = in_vault("core");
  const std::string ui = in_vault("ui");
  const std::string enc = in_vault("encrypted bytes");
  for (bool virtualize : {false, true}) {
    SCOPED_TRACE(virtualize ? "virtualised" : "not virtualised");
    PatchRun& run = start_run();
    run.virtualize = virtualize;
    // "Data\Core.bin" has mixed case and a backslash on purpose, since the map is expected to hold
    // it as "data/core.bin".
    run.expected_hashes = {
        {"Data\\Core.bin", core}, {"data/ui/a.png", ui}, {"data/secret.bin", std::string(40, '5')}};
    FileDecisions decisions;
    // The encrypted file is in expected_hashes too, so when virtualised this also checks that the
    // merged map ends up with its encrypted entry and not a plain one.
    decisions.encrypted_map_entries = {
        {"data/secret.bin", gamefiles::VfsEncrypted{"key", std::string(40, '5'), enc}}};

    Result<PhaseEnd> end = finish_patch_run(run, std::move(decisions));
    ASSERT_TRUE(end) << end.error();

    std::optional<gamefiles::VfsMap> map =
        read_vfs_map_file(gamefiles::vfs_map_path(state_, app::public_channel()));
    ASSERT_TRUE(map);
    // The map names the vault as its root, and its entries hold blob names.
    EXPECT_EQ(map->root, state_.vault_dir.string());
    EXPECT_FALSE(map->dev_skip);
    gamefiles::VfsEntries expected = {
        {"data/secret.bin", gamefiles::VfsEncrypted{"key", std::string(40, '5'), enc}}};
    // Only the protected file is added; data/ui/a.png stays out in both modes.
    if (virtualize)
      expected.emplace("data/core.bin", gamefiles::VfsPlain{core});
    EXPECT_EQ(map->entries, expected);
  }
}

// Covers both conditions for storing, a token and at least one probe, and both values that can be
// stored.
TEST_F(FinalisationTest, SandboxHealthIsStoredOnlyWithATokenThatProbedSomething) {
  platform::testing::ScriptedSandbox sandbox;
  // The spaces around the name are deliberate: the stored key is expected to be
  // "sandbox_health:Beta".
  const app::ChannelArg channel{.path = "beta.qzc", .name = " Beta "};
  struct Case {
    std::string name;
    bool token;
    uint64_t probes;
    uint64_t unreadable;
    std::string health;      // stored afterwards
    std::string probe_line;  // "" for none
  };
  // "no token" has probes and an unreadable path and still changes nothing. "nothing probed"
  // stores nothing either but does log its line, because the log asks only for the token.
  const std::vector<Case> cases = {
      {"no token", false, 3, 1, "earlier", ""},
      {"nothing probed", true, 0, 0, "earlier", "q 0/0"},
      {"all readable", true, 4, 0, "ok", "q 4/0"},
      {"some unreadable", true, 4, 2, "broken", "q 4/2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A value the code never writes, stored anew for each case, so that "left alone" differs from
    // both "ok" and "broken".
    ASSERT_TRUE(app::store_put_sealed(state_.config, kv::bytes_of("sandbox_health:Beta"),
                                      kv::bytes_of("earlier")));
    PatchRun& run = start_run(channel);
    if (c.token)
      run.token = sandbox.create_restricted_token().value();
    FileDecisions decisions;
    decisions.probes = c.probes;
    decisions.unreadable = c.unreadable;

    ASSERT_TRUE(finish_patch_run(run, std::move(decisions)));

    EXPECT_EQ(stored_health("Beta"), c.health);
    std::vector<std::string> log = {"@", "c", "r 0", "d", "f", "s"};
    // The probe line follows "s" because it is logged after everything is settled.
    if (!c.probe_line.empty())
      log.push_back(c.probe_line);
    log.push_back("t");
    EXPECT_EQ(check_log_lines(), log);
  }
}

// The signed-out pass comes first and must leave the unused blob in place; the pass with a list
// must then remove it.
TEST_F(FinalisationTest, VaultReferencesAreRecordedAndCollectionNeedsTheChannelList) {
  const std::string used = in_vault("used");
  const std::string overridden = testing::sha1_hex("the manifest's own bytes");
  const std::string enc = in_vault("encrypted");
  for (bool with_list : {false, true}) {
    SCOPED_TRACE(with_list ? "with a channel list" : "signed out");
    // Put into the vault inside the loop, so each pass starts with an unused blob present.
    const std::string unused = in_vault("nobody's");
    PatchRun& run = start_run();
    if (with_list)
      run.channels = std::vector<app::ChannelArg>{app::public_channel()};
    FileDecisions decisions;
    install(run, decisions, "data/a.bin", used);
    // A mod gave data/b.bin another blob: the manifest's own one stays referenced.
    run.manifest.own_hashes["data/b.bin"] = overridden;
    // This hash is missing from the expected references: for an encrypted file the blob that
    // counts is the encrypted one, `enc`.
    run.manifest.own_hashes["data/enc.bin"] = std::string(40, '7');
    run.manifest.encrypted_entries["data/enc.bin"] = gamefiles::EncryptedBlob{enc, "k"};
    decisions.referenced.insert(enc);

    ASSERT_TRUE(finish_patch_run(run, std::move(decisions)));

    // The references are stored under the name of the game directory.
    std::optional<gamefiles::VaultRefs> refs =
        gamefiles::load_vault_refs(state_.verification, "Quor");
    ASSERT_TRUE(refs);
    gamefiles::VaultRefs expected;
    // `overridden` has no file in the vault here; references record names, whether or not the blob
    // is present.
    for (const std::string& blob : {used, overridden, enc})
      gamefiles::add_vault_ref(expected, blob);
    EXPECT_EQ(*refs, expected);
    EXPECT_EQ(fs::exists(state_.vault_dir / unused), !with_list);
    // Survives the collection because the references were recorded just before it.
    EXPECT_TRUE(fs::exists(state_.vault_dir / used));
  }
}

// Cancels at three moments. The first two end the run before anything is installed; the third
// comes too late for that and only keeps the vault as it is.
TEST_F(FinalisationTest, ACancelEndsTheRunBeforeFinalisingAndOnlySkipsTheVaultAfterIt) {
  struct Case {
    std::string trigger;  // the message on which the player cancels
    PhaseEnd end;
    std::vector<std::string> statuses;
    bool installed;
    std::vector<std::string> log;
  };
  // In the first case cleaning still finishes, hence "c" but no count. In the second the count is
  // logged before the download starts, hence "r 1" but no "d". In the third no check follows until
  // update_vault, so files and map are written and "s" is still logged.
  const std::vector<Case> cases = {
      {"Cleaning...", PhaseEnd::kEnded, {"Cleaning..."}, false, {"@", "c", "t"}},
      {"downloadPhaseStart", PhaseEnd::kEnded, {"Cleaning..."}, false, {"@", "c", "r 1", "t"}},
      {"Finalizing...",
       PhaseEnd::kGoOn,
       {"Cleaning...", "Finalizing..."},
       true,
       {"@", "c", "r 1", "d", "f", "s", "t"}},
  };
  const std::string blob = serve("to fetch");
  // The record of an earlier run: the blob this run fetches is not in it, so a collection over it
  // would delete that blob and the unused one.
  gamefiles::VaultRefs earlier;
  // Any change to this record would show that update_vault went past its cancel check.
  gamefiles::add_vault_ref(earlier, testing::sha1_hex("an earlier blob"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    // Emptied for each case, so the blob has to be downloaded again.
    fs::remove_all(state_.vault_dir);
    fs::create_directories(state_.vault_dir);
    const std::string unused = in_vault("nobody's");
    gamefiles::save_vault_refs(state_.verification, "Quor", earlier);
    // The previous case left the flag set.
    state_.cancel->store(false);
    // Replaced before start_run and queue, so that the run and the download's reporter both send
    // through the cancelling page.
    sink_ = std::make_shared<ProgressSink>(
        framework::Channel(2, std::make_shared<CancellingPage>(page_, state_.cancel, c.trigger)));
    PatchRun& run = start_run();
    run.channels = std::vector<app::ChannelArg>{app::public_channel()};
    FileDecisions decisions;
    queue(decisions, blob, "data/a.bin");
    install(run, decisions, "data/a.bin", blob);

    Result<PhaseEnd> end = finish_patch_run(run, std::move(decisions));
    ASSERT_TRUE(end) << end.error();
    EXPECT_EQ(*end, c.end);

    const auto sent = messages();
    EXPECT_EQ(statuses(sent), c.statuses);
    // A cancel during the downloads returns before the clearing message, so such messages exist
    // only when the run got as far as installing.
    EXPECT_EQ(count_events(sent, "downloadFile") > 0, c.installed);
    EXPECT_EQ(fs::exists(run.game_dir / "data" / "a.bin"), c.installed);
    EXPECT_EQ(fs::exists(gamefiles::vfs_map_path(state_, app::public_channel())), c.installed);
    // No reference is recorded and nothing is collected.
    EXPECT_EQ(gamefiles::load_vault_refs(state_.verification, "Quor"), earlier);
    EXPECT_TRUE(fs::exists(state_.vault_dir / unused));
    EXPECT_EQ(check_log_lines(), c.log);
    // The installed file and the map are removed, or the existence checks of the next case would
    // see those of this one.
    fs::remove_all(base_ / "Quor");
    fs::remove(gamefiles::vfs_map_path(state_, app::public_channel()));
  }
}

// The way to a target must not lead out of the game directory. The folder step fails with ELOOP,
// before the old file would be removed or a link made.
TEST_F(FinalisationTest, ALinkedFolderOnTheWayToATargetIsNeverWrittenThrough) {
  TempDir outside;
  // A file of the same name outside, so that both deleting and overwriting through the link would
  // be noticed.
  test::write_file(outside / "a.png", "outside bytes");
  const std::string blob = in_vault("new picture");
  PatchRun& run = start_run();
  // A moddable path the cleaning keeps, made a link to a folder outside.
  fs::create_directories(run.game_dir / "data" / "ui");
  fs::create_directory_symlink(outside.path(), run.game_dir / "data" / "ui" / "linked");
  FileDecisions decisions;
  install(run, decisions, "data/ui/linked/a.png", blob);

  Result<PhaseEnd> end = finish_patch_run(run, std::move(decisions));
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(),
            "Could not install data/ui/linked/a.png: Too many levels of symbolic links (os error "
            "40)");
  // Content and listing are both checked: the first shows a replaced file, the second an added or
  // removed one.
  EXPECT_EQ(test::read_file(outside / "a.png"), "outside bytes");
  EXPECT_EQ(test::names_in(outside.path()), std::vector<std::string>{"a.png"});
  // Still only the vault's own name, so no hard link was made anywhere.
  EXPECT_EQ(link_count(state_.vault_dir / blob), 1u);
}

// Uses a player's file, which skips the link and goes straight to the copy, so each fault strikes
// the copy itself.
TEST_F(FinalisationTest, AFailedCopyLeavesTheTargetAsItWasAndNoTemporary) {
  using gamefiles::FileOp;
  const std::string blob = in_vault("new settings");
  const std::string path = "Settings/settings.toml";
  struct Case {
    std::string name;
    FileOp op;
    int code;
    std::string before;  // the target beforehand; "-" for none
    std::string error;
  };
  // Two errors give the blocked-file texts and ENOSPC gives the ordinary one, where 28 is its
  // number on Linux. The last case lets the copy finish and fails only the rename, with no earlier
  // target.
  const std::vector<Case> cases = {
      {"antivirus", FileOp::kCreate, 225, "player's settings",
       blocked_file_message(gamefiles::ReplaceErrorClass::kAntivirus, path, base_)},
      {"policy", FileOp::kCreate, 4556, "player's settings",
       blocked_file_message(gamefiles::ReplaceErrorClass::kPolicy, path, base_)},
      {"disk full", FileOp::kCreate, ENOSPC, "player's settings",
       "Could not install Settings/settings.toml: No space left on device (os error 28)"},
      {"rename after the whole copy", FileOp::kRename, EACCES, "-",
       "Could not install Settings/settings.toml: Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatchRun& run = start_run();
    const fs::path target = run.game_dir / "Settings" / "settings.toml";
    // Clears what the case before left, so that the listings below see only this case.
    fs::remove_all(run.game_dir / "Settings");
    fs::create_directories(target.parent_path());
    if (c.before != "-")
      test::write_file(target, c.before);
    FileDecisions decisions;
    install(run, decisions, path, blob);
    // Placed on the temporary name, since the copy is written there and renamed only at the end.
    gamefiles::ScopedFileFault fault(c.op, target.string() + ".quor-tmp", c.code);

    Result<PhaseEnd> end = finish_patch_run(run, std::move(decisions));
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error(), c.error);
    // Proves that the error came from the scripted fault, and so that the temporary name is the
    // one in use.
    EXPECT_GT(fault.hits(), 0u);
    if (c.before == "-") {
      // Without an earlier target the folder must be empty: neither a half-placed target nor the
      // temporary remains.
      EXPECT_TRUE(test::names_in(target.parent_path()).empty());
    } else {
      // The old settings are intact because the copy replaces the target only by the final rename.
      EXPECT_EQ(test::read_file(target), c.before);
      EXPECT_EQ(test::names_in(target.parent_path()), std::vector<std::string>{"settings.toml"});
    }
  }
}

// The blobs to repair whose files the run reinstalled are forgotten once every file is in place,
// and only then: a failed install leaves them for the next run.
TEST_F(FinalisationTest, BlobsToRepairAreForgottenOnceTheirFilesAreInstalled) {
  const std::string repaired = in_vault("repaired picture");
  // Marked for repair but not in this run's list, so it must stay in the set in both passes.
  const std::string other = std::string(40, 'e');
  gamefiles::BlobsToRepair repair(state_.verification);
  ASSERT_TRUE(repair.add(repaired));
  ASSERT_TRUE(repair.add(other));
  // The failing pass has to come first: it must leave the blob in the set, and the succeeding pass
  // then takes it out.
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails);
    PatchRun& run = start_run();
    FileDecisions decisions;
    install(run, decisions, "data/ui/a.png", repaired);
    // Two files share the blob. In the failing pass the first is installed and the second is not,
    // so one good file must not be enough to forget it.
    install(run, decisions, "data/ui/b.png", repaired);
    decisions.repairs = {repaired};
    std::optional<gamefiles::ScopedFileFault> no_link, no_copy;
    if (fails) {
      // Both ways of placing b.png have to fail, as a failed link alone would fall back to a copy
      // and succeed.
      no_link.emplace(gamefiles::FileOp::kLink, run.game_dir / "data/ui/b.png", EIO);
      no_copy.emplace(gamefiles::FileOp::kCreate, run.game_dir / "data/ui/b.png.quor-tmp", EIO);
    }
    Result<PhaseEnd> end = finish_patch_run(run, std::move(decisions));
    EXPECT_EQ(end.has_value(), !fails);
    // Read through a new object, so the check sees the stored set and not the state of `repair`.
    EXPECT_EQ(gamefiles::BlobsToRepair(state_.verification).contains(repaired), fails);
    EXPECT_TRUE(gamefiles::BlobsToRepair(state_.verification).contains(other));
  }
}

// A directory whose name is not valid text cannot serve as a key for references; that must not
// fail the run or keep the files from being installed.
TEST_F(FinalisationTest, AGameDirectoryWithoutATextNameGetsNoReferencesAndTheRunGoesOn) {
  const std::string blob = in_vault("game bytes");
  PatchRun& run = start_run();
  // The byte 0xff never occurs in UTF-8, so this name has no text form, though Linux accepts it
  // for a directory.
  run.game_dir = base_ / "Quor-\xff";
  // Installing opens the game directory, so it has to exist beforehand.
  fs::create_directories(run.game_dir);
  FileDecisions decisions;
  install(run, decisions, "data/a.bin", blob);

  Result<PhaseEnd> end = finish_patch_run(run, std::move(decisions));
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(*end, PhaseEnd::kGoOn);
  EXPECT_EQ(test::read_file(run.game_dir / "data" / "a.bin"), "game bytes");
  // Looks through all keys, so that a reference stored under an altered form of the name would be
  // found too.
  for (const std::string& key : keys_of(state_.verification))
    EXPECT_FALSE(key.starts_with("vault_refs:")) << key;
}

}  // namespace
}  // namespace qz::patch

/*
 * Runs the verification phase through a harness on real files in a temporary directory, then
 * compares the decisions, progress messages and check log with what the files call for. The tests
 * lay out vault blobs and game copies first, as the phase judges them as they stand. Where the
 * outcome hangs on thread order, a barrier holds the workers; refusals by the system are injected
 * as file faults, and sandbox reads are scripted. The last test instead starts a separate probe
 * program under strace.
 */
#include "patch/verification_phase.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gamefiles/root_dir_testing.h"
#include "gamefiles/vault.h"
#include "patch/download_messages.h"
#include "patch/testing/phase_harness.h"
#include "patch/testing/verify_barrier.h"
#include "patch/testing/verify_tree.h"
#include "patch/verify_worker_testing.h"
#include "platform/testing/scripted_sandbox.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::patch {
namespace {

namespace fs = std::filesystem;
using gamefiles::FileOp;
using gamefiles::ReplaceErrorClass;
using testing::blob_name_of;
using Expected = std::map<std::string, std::string>;

// Linux lists each thread of the process as one entry in this directory, so a count equal to an
// earlier one shows that no worker is left.
size_t task_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

class VerificationPhase : public ::testing::Test {
 protected:
  // Passing a name stores content under a name that is not its hash, which is how the tests make a
  // damaged blob.
  std::string put_blob(std::string_view content, std::string name = "") {
    if (name.empty())
      name = blob_name_of(content);
    test::write_file(h_.state.vault_dir / name, content);
    return name;
  }
  void put_game(const std::string& rel, std::string_view content) {
    fs::create_directories((h_.state.game_dir / rel).parent_path());
    test::write_file(h_.state.game_dir / rel, content);
  }
  void link_game(const std::string& blob, const std::string& rel) {
    fs::create_directories((h_.state.game_dir / rel).parent_path());
    fs::create_hard_link(h_.state.vault_dir / blob, h_.state.game_dir / rel);
  }
  // The check log's lines, each mark cut to its label ("v 0.01" reads "v").
  std::vector<std::string> log_lines() {
    std::istringstream in(test::read_file(dir_ / "check_log.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      // Only lines starting with one of these letters are cut, as the figure after them varies
      // from run to run; counts such as "n 0" and "w 4" stay whole.
      if (line.size() > 2 && std::string_view("gmovxcdfsk").find(line[0]) != std::string::npos)
        line.resize(1);
      lines.push_back(line);
    }
    return lines;
  }
  std::vector<nlohmann::json> overall_messages() {
    std::vector<nlohmann::json> out;
    for (const std::string& text : h_.recorder->take()) {
      nlohmann::json message = nlohmann::json::parse(text);
      if (message["event"] == "overall")
        out.push_back(message["data"]);
    }
    return out;
  }

  TempDir dir_;
  testing::PhaseHarness h_{dir_.path()};
};

TEST_F(VerificationPhase, AnEmptyListStartsAndStopsTheThreadsAndSendsNoFinalProgress) {
  FileDecisions decisions;
  ASSERT_EQ(h_.verify({}, decisions), PhaseEnd::kGoOn);
  // With no files the done count stays at 0, so the watcher sends nothing, and the closing message
  // with a total of 0 does not reach the recorder either.
  EXPECT_TRUE(overall_messages().empty());
  const std::vector<std::string> lines = log_lines();
  // Drops the first and last lines, which leaves the four the phase itself writes.
  const std::vector<std::string> middle(lines.begin() + 1, lines.end() - 1);
  EXPECT_EQ(middle, (std::vector<std::string>{
                        "n 0", fmt::format("w {}", verification_thread_count()), "h 0", "v"}));
  EXPECT_TRUE(decisions.downloads.empty());
  EXPECT_TRUE(decisions.install_list.empty());
  EXPECT_GE(verification_thread_count(), 4u);
  EXPECT_LE(verification_thread_count(), 8u);
}

TEST_F(VerificationPhase, DecidesDownloadsInstallsAndTheMapFromTheChecks) {
  const std::string shared = blob_name_of("shared content");
  const std::string linked = put_blob("linked content");
  link_game(linked, "data/ui/linked.png");
  const std::string protected_blob = put_blob("protected content");
  const std::string user_blob = blob_name_of("default settings");
  put_game("settings/settings.toml", "the player's settings");
  const std::string secret = put_blob("encrypted bytes");
  // The map sorts by bytes: the encrypted path comes first, as 'D' is less than 'd', and
  // settings/hotkeys.toml precedes settings/settings.toml. That order decides which path a shared
  // blob is downloaded under.
  const Expected expected = {
      {"data/ui/b_first.png", shared},
      {"data/ui/c_second.png", shared},
      {"data/ui/linked.png", linked},
      {"script/core.lua", protected_blob},
      {"settings/settings.toml", user_blob},
      {"settings/hotkeys.toml", user_blob},
      {"Data\\UI\\Secret.PNG", blob_name_of("plain of secret")},
  };
  FileDecisions decisions;
  ASSERT_EQ(h_.verify(expected, decisions,
                      [&](PatchRun& run) {
                        run.virtualize = true;
                        run.manifest.encrypted_entries["Data\\UI\\Secret.PNG"] = {secret, "key"};
                      }),
            PhaseEnd::kGoOn);

  // One download per missing blob, under the first path that needs it.
  ASSERT_EQ(decisions.downloads.size(), 2u);
  EXPECT_EQ(decisions.download_pairs,
            (std::vector<std::pair<std::string, std::string>>{
                {shared, "data/ui/b_first.png"}, {user_blob, "settings/hotkeys.toml"}}));
  const BulkEntry& first = decisions.downloads[0];
  EXPECT_EQ(first.name, shared);
  EXPECT_EQ(first.url, game_file_url(h_.state, shared));
  EXPECT_EQ(first.reporter->display_name(), "data/ui/b_first.png");
  EXPECT_EQ(first.reporter->key(), shared);
  EXPECT_EQ(to_hex(first.expected_sha1), shared);

  // Neither the verified linked file, the protected one (virtualised), the player's existing
  // settings nor the encrypted file is installed.
  EXPECT_EQ(decisions.install_list, (std::vector<std::pair<std::string, std::string>>{
                                        {"data/ui/b_first.png", shared},
                                        {"data/ui/c_second.png", shared},
                                        {"settings/hotkeys.toml", user_blob}}));
  ASSERT_EQ(decisions.encrypted_map_entries.size(), 1u);
  // The map's key is normalized: backslashes become slashes and capitals small letters. The plain
  // hash stays the expected one, while the vault blob goes by the encrypted name.
  EXPECT_EQ(
      decisions.encrypted_map_entries.at("data/ui/secret.png"),
      gamefiles::VfsEntry(gamefiles::VfsEncrypted{"key", blob_name_of("plain of secret"), secret}));
  EXPECT_EQ(decisions.referenced,
            (std::unordered_set<std::string>{shared, linked, protected_blob, user_blob, secret}));
  EXPECT_EQ(decisions.hashed, 3u);  // linked, protected and encrypted blobs, none with a record

  // The final "overall" covers the whole list with no current file.
  const std::vector<nlohmann::json> overall = overall_messages();
  ASSERT_FALSE(overall.empty());
  EXPECT_EQ(overall.back(),
            (nlohmann::json{
                {"status", "Verifying..."}, {"processed", 7}, {"total", 7}, {"current_file", ""}}));
}

TEST_F(VerificationPhase, WithoutVirtualisationAProtectedFileIsInstalled) {
  const std::string blob = put_blob("protected content");
  FileDecisions decisions;
  ASSERT_EQ(h_.verify({{"script/core.lua", blob}}, decisions), PhaseEnd::kGoOn);
  // The blob is sound, so nothing is downloaded, but the game directory has no linked copy and
  // there is no virtualization to excuse its absence.
  EXPECT_EQ(decisions.install_list,
            (std::vector<std::pair<std::string, std::string>>{{"script/core.lua", blob}}));
  EXPECT_TRUE(decisions.downloads.empty());
}

// One path trusts the linked blob through its record while another finds it damaged: the blob is
// fetched again and the linked path reinstalled. The threads are held so that the linked path is
// done before the path without a copy hashes the blob (and deletes it).
TEST_F(VerificationPhase, ADamagedBlobIsQueuedThoughAnotherPathLinksIt) {
  const std::string blob = blob_name_of("good");
  put_blob("bad", blob);
  link_game(blob, "data/a_linked.bin");
  Expected expected = {{"data/a_linked.bin", blob}, {"data/b_missing.bin", blob}};
  // The barrier at position 1 needs 1 + n files for n threads; the two paths and n fillers make 2
  // + n. The fillers sort after a_linked and b_missing, so those two hold positions 0 and 1.
  for (unsigned i = 0; i < verification_thread_count(); ++i) {
    const std::string path = fmt::format("data/fill{}.bin", i);
    expected[path] = put_blob(path);
    link_game(expected[path], path);
  }
  {
    auto vault = gamefiles::RootDir::open(h_.state.vault_dir);
    // The record repeats the damaged blob's own id, size and modification time with a fresh
    // confirmation, so the check of the linked path takes it as verified without hashing.
    gamefiles::FileFacts facts = vault->stat(blob).value();
    gamefiles::save_cached_file(h_.state.verification, blob,
                                {facts.id, facts.size, facts.modified,
                                 testing::file_time_of(std::chrono::system_clock::now())});
  }
  // Pins the draw at a value that does not pick the blob for a spot check, which would hash it at
  // position 0 and find the damage there.
  ScopedSpotCheckDraw draw(0.5);
  // With 4 threads, for example, three wait at positions 1 to 3 while the fourth finishes position
  // 0, claims position 4 and, as the last to arrive, releases them all.
  ScopedVerifyFileHook hold(testing::VerifyBarrier(1, verification_thread_count()));
  FileDecisions decisions;
  ASSERT_EQ(h_.verify(expected, decisions), PhaseEnd::kGoOn);
  EXPECT_EQ(decisions.download_pairs,
            (std::vector<std::pair<std::string, std::string>>{{blob, "data/a_linked.bin"}}));
  // a_linked passed its own check and is installed only because the other path's finding makes the
  // shared blob suspect.
  EXPECT_EQ(decisions.install_list,
            (std::vector<std::pair<std::string, std::string>>{{"data/a_linked.bin", blob},
                                                              {"data/b_missing.bin", blob}}));
}

// A run that ended after deleting a damaged blob, before reinstalling its files, left the blob
// among the blobs to repair: those files are reinstalled though their copies match no blob, while
// the player's own edit of another file stays.
TEST_F(VerificationPhase, FilesOfABlobToRepairAreReinstalledAndAnEditStays) {
  const std::string damaged = blob_name_of("picture");
  // Unlinked copies that match no blob look just like a player's edit; the repair record added
  // below is what tells them apart from edited.png.
  put_game("data/ui/a.png", "damaged picture");
  put_game("data/ui/b.png", "damaged picture");
  const std::string edited = put_blob("the game's picture");
  put_game("data/ui/edited.png", "the player's picture");
  ASSERT_TRUE(gamefiles::BlobsToRepair(h_.state.verification).add(damaged));

  FileDecisions decisions;
  ASSERT_EQ(
      h_.verify(
          {{"data/ui/a.png", damaged}, {"data/ui/b.png", damaged}, {"data/ui/edited.png", edited}},
          decisions),
      PhaseEnd::kGoOn);
  EXPECT_EQ(decisions.install_list, (std::vector<std::pair<std::string, std::string>>{
                                        {"data/ui/a.png", damaged}, {"data/ui/b.png", damaged}}));
  EXPECT_EQ(decisions.download_pairs,
            (std::vector<std::pair<std::string, std::string>>{{damaged, "data/ui/a.png"}}));
  EXPECT_EQ(decisions.repairs, std::vector<std::string>{damaged});
}

// Two linked paths share a damaged blob. The threads are held so that the first path's check has
// deleted it before the second path is looked at, which then finds no blob and a copy that
// matches none: it is reinstalled all the same, and the blob is recorded to repair meanwhile.
TEST_F(VerificationPhase, APathWhoseBlobAnotherThreadDeletedAsDamagedIsReinstalled) {
  const std::string blob = blob_name_of("picture");
  put_blob("damaged", blob);
  // Both links share the damaged blob's inode, so its bytes stay in the game directory after the
  // vault's name for it is deleted.
  link_game(blob, "data/ui/a.png");
  link_game(blob, "data/ui/b.png");
  Expected expected = {{"data/ui/a.png", blob}, {"data/ui/b.png", blob}};
  for (unsigned i = 0; i < verification_thread_count(); ++i) {
    const std::string path = fmt::format("data/ui/fill{}.png", i);
    expected[path] = put_blob(path);
    link_game(expected[path], path);
  }
  ScopedVerifyFileHook hold(testing::VerifyBarrier(1, verification_thread_count()));
  FileDecisions decisions;
  ASSERT_EQ(h_.verify(expected, decisions), PhaseEnd::kGoOn);
  EXPECT_EQ(decisions.install_list, (std::vector<std::pair<std::string, std::string>>{
                                        {"data/ui/a.png", blob}, {"data/ui/b.png", blob}}));
  EXPECT_EQ(decisions.repairs, std::vector<std::string>{blob});
  EXPECT_FALSE(fs::exists(h_.state.vault_dir / blob));
  // The phase only plans the reinstall, so the record has to outlast it: if the run ended now, the
  // next one could still tell the damaged copies from edits.
  EXPECT_TRUE(gamefiles::BlobsToRepair(h_.state.verification).contains(blob));
}

TEST_F(VerificationPhase, BlockedFilesStopTheRunNamingTheFirstAndCountingTheOthers) {
  Expected expected;
  const int codes[] = {1260, 225, 226};
  std::vector<std::unique_ptr<gamefiles::ScopedFileFault>> faults;
  for (int i = 0; i < 3; ++i) {
    const std::string blob = put_blob(fmt::format("blocked {}", i));
    expected[fmt::format("data/{}.bin", i)] = blob;
    // The fault makes opening the blob for reading fail with this code, so the file counts as
    // blocked rather than missing or damaged.
    faults.push_back(std::make_unique<gamefiles::ScopedFileFault>(
        FileOp::kOpenRead, h_.state.vault_dir / blob, codes[i]));
  }
  expected["data/ok.bin"] = put_blob("fine");
  FileDecisions decisions;
  EXPECT_EQ(h_.verify(expected, decisions),
            std::unexpected(blocked_file_message(ReplaceErrorClass::kPolicy,
                                                 "data/0.bin and 2 other file(s)", dir_.path())));
  EXPECT_TRUE(decisions.downloads.empty());
  // One blocked file is named alone.
  faults.erase(faults.begin() + 1, faults.end());
  // With the second and third faults destroyed, those blobs can be read again; only data/0.bin
  // still fails, so no count follows its name.
  FileDecisions again;
  EXPECT_EQ(
      h_.verify(expected, again),
      std::unexpected(blocked_file_message(ReplaceErrorClass::kPolicy, "data/0.bin", dir_.path())));
}

TEST_F(VerificationPhase, AnUndeletableDamagedBlobStopsTheRunAndLeavesTheGameDirectory) {
  const std::string blob = blob_name_of("good");
  put_blob("damaged", blob);
  put_game("data/ui/a.png", "the old copy");
  // A read-only vault; as root, whom modes do not stop, the deletion's refusal is injected.
  fs::permissions(h_.state.vault_dir,
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Optional so that the fault exists for root alone; other users get the same EACCES from the
  // vault's missing write bit, since deleting a file needs write access to its directory.
  std::optional<gamefiles::ScopedFileFault> refusal;
  if (::geteuid() == 0)
    refusal.emplace(FileOp::kUnlink, h_.state.vault_dir / blob, EACCES);
  FileDecisions decisions;
  Result<PhaseEnd> end = h_.verify({{"data/ui/a.png", blob}}, decisions);
  // Given back before the checks, so the temporary directory can be removed whatever they find.
  fs::permissions(h_.state.vault_dir, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(end, std::unexpected(
                     replace_failure_message(ReplaceErrorClass::kOrdinary, "data/ui/a.png",
                                             gamefiles::OsError::from_code(EACCES), dir_.path())));
  EXPECT_EQ(test::read_file(h_.state.game_dir / "data/ui/a.png"), "the old copy");
  EXPECT_EQ(test::read_file(h_.state.vault_dir / blob), "damaged");
}

TEST_F(VerificationPhase, BlobNamesToDownloadMustBeEvenLengthHex) {
  // None of these blobs is in the vault, so each would be downloaded and has its name parsed.
  // Positions count from 0: in abzd the z is at 2, in Ab0G the G is at 3, and the capital A
  // passes.
  const struct {
    std::string blob;
    std::string error;
  } cases[] = {
      {"abc", "Odd number of digits"},
      {"abzd", "Invalid character 'z' at position 2"},
      {"Ab0G", "Invalid character 'G' at position 3"},
  };
  for (const auto& c : cases) {
    FileDecisions decisions;
    EXPECT_EQ(h_.verify({{"data/x.bin", c.blob}}, decisions), std::unexpected(c.error));
  }
  EXPECT_EQ(gamefiles::blob_digest("00Ff"), (std::vector<uint8_t>{0x00, 0xff}));
}

// Many files, each examined once however the phase ends; afterwards no thread of it is left.
TEST_F(VerificationPhase, CancelOrAThrowingCheckJoinsEveryThreadAndExaminesNoFileTwice) {
  Expected expected;
  for (int i = 0; i < 400; ++i) {
    // Padding to three digits makes byte order the same as number order, so position 100 is f100.
    const std::string path = fmt::format("data/f{:03}.bin", i);
    expected[path] = put_blob(path);
  }
  const size_t tasks_before = task_count();
  for (const bool throwing : {false, true}) {
    SCOPED_TRACE(throwing ? "throwing" : "cancel");
    // The hook runs on the worker threads, several at once, so its counts need this lock.
    std::mutex mu;
    std::map<size_t, int> examined;
    // The cancelling round leaves the flag set; without this the throwing round would start out
    // cancelled.
    h_.state.cancel->store(false);
    ScopedVerifyFileHook hook([&](size_t index, std::string_view) {
      {
        std::lock_guard lock(mu);
        ++examined[index];
      }
      if (index == 100) {
        if (throwing)
          throw std::runtime_error("injected at f100");
        h_.state.cancel->store(true);
      }
    });
    FileDecisions decisions;
    Result<PhaseEnd> end = h_.verify(expected, decisions);
    if (throwing)
      EXPECT_EQ(end, std::unexpected(std::string("Verification failed: injected at f100")));
    else
      EXPECT_EQ(end, PhaseEnd::kEnded);
    EXPECT_EQ(task_count(), tasks_before);
    // Fewer than 400 examined means the other workers stopped early and did not go through the
    // rest of the list.
    EXPECT_LT(examined.size(), expected.size());
    for (const auto& [index, times] : examined)
      EXPECT_EQ(times, 1) << index;
    EXPECT_TRUE(decisions.downloads.empty());
  }
  h_.state.cancel->store(false);
}

TEST_F(VerificationPhase, UnreadablePathsAreRepairedOnceAndCounted) {
  const std::string blob = put_blob("content");
  link_game(blob, "data/x.bin");
  // In the first round the failed probes lead to one repair, after which both paths pass and the
  // count is 0. In the second the grants count as repaired already, so no repair is tried and both
  // paths stay counted.
  for (const bool repaired_at_start : {false, true}) {
    SCOPED_TRACE(repaired_at_start);
    auto sandbox = std::make_shared<platform::testing::ScriptedSandbox>();
    // Both the blob and its game copy are unreadable, so one probed file gives two failures:
    // probes is 1 while unreadable can reach 2.
    sandbox->unreadable = {h_.state.vault_dir / blob, h_.state.game_dir / "data/x.bin"};
    sandbox->repair_fixes = true;
    h_.state.sandbox = sandbox;
    FileDecisions decisions;
    ASSERT_EQ(h_.verify({{"data/x.bin", blob}}, decisions,
                        [&](PatchRun& run) {
                          run.full_verify = true;
                          run.repair = repaired_at_start;
                          run.token = sandbox->create_restricted_token().value();
                        }),
              PhaseEnd::kGoOn);
    EXPECT_EQ(decisions.probes, 1u);
    EXPECT_EQ(sandbox->repair_calls.load(), repaired_at_start ? 0 : 1);
    EXPECT_EQ(decisions.unreadable, repaired_at_start ? 2u : 0u);
    const std::vector<std::string> lines = log_lines();
    // The log holds this round's lines alone, or the first round's "x" would be counted in the
    // second.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "x"), repaired_at_start ? 0 : 1);
  }
  h_.state.sandbox = nullptr;
}

// A warm verify of an unchanged tree reads no game file and no blob: only their metadata.
TEST_F(VerificationPhase, AWarmVerifyOpensNoFileForReading) {
  std::string list;
  for (int i = 0; i < 50; ++i) {
    const std::string path = fmt::format("data/ui/d{}/f{}.png", i % 5, i);
    const std::string blob = put_blob(path);
    link_game(blob, path);
    list += path + " " + blob + "\n";
  }
  test::write_file(dir_ / "list.txt", list);
  const std::string probe = QZ_BINARY_DIR "/qz_verify_probe";
  // The first run finds no records and hashes all 50 blobs; the records it leaves are what the
  // second run relies on.
  test::CommandOutput cold = test::run_program({probe, dir_.path(), dir_ / "list.txt"});
  ASSERT_EQ(cold.out, "hashed 50\n");
  // One trace file a thread (-ff), so no call is split across lines.
  const fs::path traces = dir_ / "traces";
  fs::create_directories(traces);
  // With -y strace prints the path behind each descriptor, so a file opened relative to a
  // directory handle still shows the vault or game path. Leak detection is off because
  // LeakSanitizer does not work under ptrace.
  test::CommandOutput warm = test::run_program(
      {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-ff", "-y", "-qq", "-e",
       "trace=open,openat,openat2", "-o", traces / "t", probe, dir_.path(), dir_ / "list.txt"});
  ASSERT_EQ(warm.out, "hashed 0\n");
  const std::string vault = h_.state.vault_dir.string();
  const std::string game = h_.state.game_dir.string();
  size_t lines = 0;
  for (const auto& file : fs::directory_iterator(traces)) {
    std::istringstream in(test::read_file(file.path()));
    for (std::string line; std::getline(in, line);) {
      ++lines;
      const bool ours =
          line.find(vault) != std::string::npos || line.find(game) != std::string::npos;
      // O_PATH gives a handle for metadata and lookups that cannot be read from; an open without
      // it in either directory is taken as an open for reading.
      if (ours && line.find("O_PATH") == std::string::npos)
        ADD_FAILURE() << "opened for reading: " << line;
    }
  }
  // Without this the loop above would pass even when strace wrote nothing at all.
  EXPECT_GT(lines, 0u);
  const std::vector<std::string> log = log_lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "h 0"), log.end());
}

}  // namespace
}  // namespace qz::patch

/*
 * Runs verify_worker on real threads over a directory tree built for each test and compares what
 * it reports with what is left on disk. run_workers turns a tree and a set of switches into a
 * VerifyJob, starts the threads and collects their results; outline flattens one FileCheck into a
 * short string, so a table row can state a whole outcome. The later tests cover what one file
 * cannot show: records carried into a second run, threads competing for the write turn or for one
 * blob, and the random generator's arithmetic.
 */
#include "patch/verify_worker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gamefiles/cached_file.h"
#include "patch/testing/verify_tree.h"
#include "patch/verify_worker_testing.h"
#include "platform/testing/scripted_sandbox.h"
#include "testing/command.h"

namespace qz::patch {
namespace {

using gamefiles::FileOp;
using testing::blob_name_of;
using testing::kFileTimePerSecond;
using testing::VerifyTree;

struct Options {
  bool reset = false;
  bool virtualize = false;
  bool full_verify = false;
  bool sandboxed = false;
  // Time already charged to spot checks when the threads start; kRehashBudgetNs + 1 turns them
  // off.
  uint64_t rehash_nanos = 0;
};

// The check's outcome in one line: f(ound) v(erified) h(ashed) k(ept) b(locked) g(ame copy)
// l(inked) u(nsaved edit) r(emoval error) p(robes) and the failed probes' file names.
std::string outline(const FileCheck& c) {
  // For b, 2 stands for not blocked and other digits are the enum's own numeric values, so the
  // expected strings depend on the numbering of ReplaceErrorClass.
  std::string out =
      fmt::format("f{} v{} h{} k{} b{} g{} l{} u{} r{} p{}", c.blob_found, c.blob_verified,
                  c.hashed, c.blob_kept, c.blocked ? static_cast<int>(*c.blocked) : 2,
                  c.game_copy_present, c.linked, c.unsaved_edit, c.removal_error ? 1 : 0, c.probes);
  // Only the last path component is added, because a row's expected string is written before its
  // tree exists.
  for (const auto& failed : c.probe_failures)
    out += " !" + failed.filename().string();
  return out;
}

struct WorkerRun {
  std::vector<WorkerResult> results;
  uint64_t done = 0;
  uint64_t rehash_nanos = 0;
};

WorkerRun run_workers(VerifyTree& tree,
                      const VerifyWorkList& list,
                      const Options& options,
                      const std::atomic<bool>& cancel,
                      int threads = 1,
                      const platform::SandboxToken* token = nullptr,
                      const std::function<void(VerifyJob&)>& while_running = {}) {
  auto vault = gamefiles::RootDir::open(tree.vault);
  auto game = gamefiles::RootDir::open(tree.game);
  gamefiles::BlobsToRepair repair(tree.verification);
  // The job keeps pointers and references to the locals above and to tree, so the threads must be
  // joined before this function returns.
  VerifyJob job{.encrypted_entries = tree.encrypted,
                .game_dir = game ? &*game : nullptr,
                .vault = vault ? &*vault : nullptr,
                .verification = tree.verification,
                .repair = repair,
                .virtualize = options.virtualize,
                .full_verify = options.full_verify,
                .reset = options.reset,
                .phase_start = testing::file_time_of(std::chrono::system_clock::now()),
                .token = token,
                .own_hashes = tree.own};
  job.rehash_nanos.store(options.rehash_nanos);
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> done{0};
  WorkerRun run;
  // Sized before the first thread starts: each thread then writes only its own element, and the
  // vector never reallocates under them.
  run.results.resize(threads);
  std::vector<std::thread> started;
  for (int i = 0; i < threads; ++i) {
    started.emplace_back([&, i] {
      run.results[i] = verify_worker(cancel, next, list, job, done, static_cast<uint32_t>(i));
    });
  }
  // Runs on the calling thread between start and join, so it can take the job's mutex while
  // workers are busy.
  if (while_running)
    while_running(job);
  for (auto& thread : started)
    thread.join();
  run.done = done.load();
  run.rehash_nanos = job.rehash_nanos.load();
  return run;
}

struct Row {
  const char* name;
  std::string path;
  // Arranges the tree; answers the expected hash of `path`.
  std::function<std::string(VerifyTree&)> setup;
  Options options;
  std::string expected;
  bool blob_after;  // the blob (expected hash's file, or the encrypted entry's) is still there
  bool copy_after;  // the game copy is still there
};

TEST(VerifyWorker, ChecksEachFileAsItsVaultAndGameCopyStand) {
  const std::string kContent = "game file content";
  const std::string kBlob = blob_name_of(kContent);
  // Taken before any row's phase_start, so a record dated kNow is not in that run's future and its
  // age is only the time the test has been running.
  const uint64_t kNow = testing::file_time_of(std::chrono::system_clock::now());
  // The draw every spot check sees: records confirmed just now (p 0.01) are trusted.
  ScopedSpotCheckDraw draw(0.5);
  // The digest is compared with the blob's name character by character and is lower-case, so this
  // name is accepted as a blob name yet fails the comparison.
  std::string upper = kBlob;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(c));

  const std::vector<Row> rows = {
      {"missing blob: nothing deleted, the copy still examined",
       "data/ui/a.png",
       [&](VerifyTree& t) {
         t.put_blob("another blob");
         // This content matches neither the expected hash, an own hash nor a blob in the vault,
         // which leaves u1.
         t.put_game("data/ui/a.png", "the player's own picture");
         return kBlob;
       },
       {},
       "f0 v0 h0 k0 b2 g1 l0 u1 r0 p0",
       false,
       true},
      {"hard-linked copy: linked, the copy not hashed",
       "data/ui/a.png",
       [&](VerifyTree& t) {
         t.link_game(t.put_blob(kContent), "data/ui/a.png");
         return kBlob;
       },
       {},
       "f1 v1 h1 k1 b2 g1 l1 u0 r0 p0",
       true,
       true},
      {"a blob with the wrong content is deleted",
       "data/x.bin",
       [&](VerifyTree& t) {
         t.put_blob("not what the name says", kBlob);
         return kBlob;
       },
       {},
       "f1 v0 h1 k0 b2 g0 l0 u0 r0 p0",
       false,
       false},
      {"an upper-case blob name never matches its digest",
       "data/x.bin",
       [&](VerifyTree& t) { return t.put_blob(kContent, upper); },
       {},
       "f1 v0 h1 k0 b2 g0 l0 u0 r0 p0",
       false,
       false},
      {"225 while hashing: blocked 0, kept, copy unexamined",
       "data/ui/a.png",
       [&](VerifyTree& t) {
         t.put_blob(kContent);
         t.put_game("data/ui/a.png", "edited");
         // The refused read ends the check early, which is why g stays 0 although the copy exists.
         t.fault(FileOp::kOpenRead, t.vault / kBlob, 225);
         return kBlob;
       },
       {},
       "f1 v0 h1 k0 b0 g0 l0 u0 r0 p0",
       true,
       true},
      {"1260 while hashing: blocked 1",
       "data/x.bin",
       [&](VerifyTree& t) {
         t.put_blob(kContent);
         t.fault(FileOp::kOpenRead, t.vault / kBlob, 1260);
         return kBlob;
       },
       {},
       "f1 v0 h1 k0 b1 g0 l0 u0 r0 p0",
       true,
       false},
      {"a bad blob that cannot be deleted is kept with the error",
       "data/x.bin",
       [&](VerifyTree& t) {
         t.put_blob("damaged", kBlob);
         // Only the unlink fails, so the second stat still finds the blob and k1 comes with r1.
         t.fault(FileOp::kUnlink, t.vault / kBlob, EACCES);
         return kBlob;
       },
       {},
       "f1 v0 h1 k1 b2 g0 l0 u0 r1 p0",
       true,
       false},
      {"an unsaved moddable edit is flagged",
       "sound/a.ogg",
       [&](VerifyTree& t) {
         t.put_blob(kContent);
         t.put_game("sound/a.ogg", "edited");
         return kBlob;
       },
       {},
       "f1 v1 h1 k1 b2 g1 l0 u1 r0 p0",
       true,
       true},
      {"no unsaved edit with reset",
       "sound/a.ogg",
       [&](VerifyTree& t) {
         t.put_blob(kContent);
         t.put_game("sound/a.ogg", "edited");
         return kBlob;
       },
       {.reset = true},
       "f1 v1 h1 k1 b2 g1 l0 u0 r0 p0",
       true,
       true},
      {"no unsaved edit when the edit's digest is a vault blob",
       "sound/a.ogg",
       [&](VerifyTree& t) {
         t.put_blob(kContent);
         // Stores the edited content under its own digest, so the text in the game copy is already
         // kept in the vault.
         t.put_blob("edited");
         t.put_game("sound/a.ogg", "edited");
         return kBlob;
       },
       {},
       "f1 v1 h1 k1 b2 g1 l0 u0 r0 p0",
       true,
       true},
      {"no unsaved edit when the copy holds the manifest's own content",
       "sound/a.ogg",
       [&](VerifyTree& t) {
         t.put_blob(kContent);
         t.put_game("sound/a.ogg", "original");
         // Stands for a file whose expected hash was overridden: the copy differs from kBlob but
         // equals the manifest's own hash.
         t.own["sound/a.ogg"] = blob_name_of("original");
         return kBlob;
       },
       {},
       "f1 v1 h1 k1 b2 g1 l0 u0 r0 p0",
       true,
       true},
      {"a protected file's copy goes on a virtualised channel",
       "data/x.bin",
       [&](VerifyTree& t) {
         t.put_blob(kContent);
         t.put_game("data/x.bin", kContent);
         return kBlob;
       },
       {.virtualize = true},
       "f1 v1 h1 k1 b2 g0 l0 u0 r0 p0",
       true,
       false},
      {"an encrypted file's copy always goes",
       "data/ui/secret.png",
       [&](VerifyTree& t) {
         // The entry names the stored blob, while the returned hash is of different content with
         // no blob; f1 therefore shows that the lookup used the encrypted name.
         t.encrypted["data/ui/secret.png"] = {t.put_blob(kContent), "key"};
         t.put_game("data/ui/secret.png", "plain");
         return blob_name_of("plain");
       },
       {},
       "f1 v1 h1 k1 b2 g0 l0 u0 r0 p0",
       true,
       false},
      {"a matching record is trusted without reading",
       "data/x.bin",
       [&](VerifyTree& t) {
         t.put_blob(kContent);
         // The row needs virtualize: without it the absent game copy would force a hash and hide
         // the record's effect.
         t.record(kBlob, kNow);
         return kBlob;
       },
       {.virtualize = true},
       "f1 v1 h0 k1 b2 g0 l0 u0 r0 p0",
       true,
       false},
      {"a plain file without its copy hashes its blob despite the record",
       "data/x.bin",
       [&](VerifyTree& t) {
         t.put_blob(kContent);
         t.record(kBlob, kNow);
         return kBlob;
       },
       {},
       "f1 v1 h1 k1 b2 g0 l0 u0 r0 p0",
       true,
       false},
      {"a future record is re-read while the budget lasts",
       "data/x.bin",
       [&](VerifyTree& t) {
         t.link_game(t.put_blob(kContent), "data/x.bin");
         // One hour ahead counts as a week old, so the chance is 1.01 and beats the pinned 0.5.
         t.record(kBlob, kNow + 3600 * kFileTimePerSecond);
         return kBlob;
       },
       {},
       "f1 v1 h1 k1 b2 g1 l1 u0 r0 p0",
       true,
       true},
      {"past the budget a matching record is trusted",
       "data/x.bin",
       [&](VerifyTree& t) {
         t.link_game(t.put_blob(kContent), "data/x.bin");
         t.record(kBlob, kNow + 3600 * kFileTimePerSecond);
         return kBlob;
       },
       {.rehash_nanos = kRehashBudgetNs + 1},
       "f1 v1 h0 k1 b2 g1 l1 u0 r0 p0",
       true,
       true},
      {"a touched blob's record no longer matches",
       "data/x.bin",
       [&](VerifyTree& t) {
         t.link_game(t.put_blob(kContent), "data/x.bin");
         t.record(kBlob, kNow);
         // Changed after the record was stored, so only the time differs. With the budget spent,
         // h1 cannot come from a spot check.
         std::filesystem::last_write_time(t.vault / kBlob, std::filesystem::file_time_type{});
         return kBlob;
       },
       {.rehash_nanos = kRehashBudgetNs + 1},
       "f1 v1 h1 k1 b2 g1 l1 u0 r0 p0",
       true,
       true},
      {"full verification hashes despite the record and probes the sandbox",
       "data/x.bin",
       [&](VerifyTree& t) {
         t.link_game(t.put_blob(kContent), "data/x.bin");
         // The sandbox refuses the blob alone, so one probe is counted and one name follows it;
         // the game copy passes.
         t.record(kBlob, kNow);
         return kBlob;
       },
       {.full_verify = true, .sandboxed = true},
       fmt::format("f1 v1 h1 k1 b2 g1 l1 u0 r0 p1 !{}", kBlob),
       true,
       true},
      {"a record of a blob that is missing now is not used",
       "data/x.bin",
       [&](VerifyTree& t) {
         t.put_blob(kContent);
         t.record(kBlob, kNow);
         // The record outlives its blob; f0 and v0 show that it counts for nothing unless the stat
         // finds a file.
         std::filesystem::remove(t.vault / kBlob);
         return kBlob;
       },
       {},
       "f0 v0 h0 k0 b2 g0 l0 u0 r0 p0",
       false,
       false},
      {"a FIFO named as the blob is missing and never opened",
       "data/x.bin",
       [&](VerifyTree& t) {
         // Opening a FIFO for reading normally blocks until a writer comes, so a worker that
         // opened it could hang the test.
         EXPECT_EQ(::mkfifo((t.vault / kBlob).c_str(), 0644), 0);
         t.put_game("data/x.bin", "old");
         return kBlob;
       },
       {},
       "f0 v0 h0 k0 b2 g1 l0 u0 r0 p0",
       true,
       true},
      {"a symbolic link named as the blob is missing and never followed",
       "data/ui/a.png",
       [&](VerifyTree& t) {
         test::write_file(t.dir / "outside", kContent);
         // The target holds the right content, so following the link would give f1 and a matching
         // digest.
         std::filesystem::create_symlink(t.dir / "outside", t.vault / kBlob);
         t.put_game("data/ui/a.png", kContent);
         return kBlob;
       },
       {},
       "f0 v0 h0 k0 b2 g1 l0 u0 r0 p0",
       true,
       true},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VerifyTree tree;
    const std::string expected = row.setup(tree);
    platform::testing::ScriptedSandbox sandbox;
    std::unique_ptr<platform::SandboxToken> token;
    if (row.options.sandboxed) {
      sandbox.unreadable.insert(tree.vault / kBlob);
      token = sandbox.create_restricted_token().value();
    }
    std::atomic<bool> cancel{false};
    WorkerRun run = run_workers(tree, {{row.path, expected}}, row.options, cancel, 1, token.get());
    ASSERT_EQ(run.results[0].checks.size(), 1u);
    EXPECT_EQ(run.results[0].checks[0].first, 0u);
    EXPECT_EQ(outline(run.results[0].checks[0].second), row.expected);
    EXPECT_EQ(run.done, 1u);
    const auto encrypted = tree.encrypted.find(row.path);
    const std::string blob =
        encrypted != tree.encrypted.end() ? encrypted->second.encrypted_name : expected;
    std::error_code error;
    // symlink_status looks at the name itself, so the row with a link checks that the link is
    // still there, whatever its target.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(tree.vault / blob, error)),
              row.blob_after);
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(tree.game / row.path, error)),
              row.copy_after);
    for (const auto& fault : tree.faults) {
      EXPECT_GT(fault->hits(), 0u) << "a fault of this row was never reached";
    }
    // Nothing outside the vault and the game directory is touched.
    if (std::filesystem::exists(tree.dir / "outside")) {
      EXPECT_EQ(test::read_file(tree.dir / "outside"), kContent);
    }
  }
}

// A linked copy is not hashed: a fault on reading it is never reached.
TEST(VerifyWorker, ALinkedCopyIsNeverRead) {
  VerifyTree tree;
  const std::string blob = tree.put_blob("content");
  tree.link_game(blob, "data/ui/a.png");
  // The fault is tied to the game path, so reading the same file through its vault name still
  // works. This path is moddable, so an unlinked copy would have been read.
  gamefiles::ScopedFileFault copy_read(FileOp::kOpenRead, tree.game / "data/ui/a.png", EIO);
  std::atomic<bool> cancel{false};
  WorkerRun run = run_workers(tree, {{"data/ui/a.png", blob}}, {}, cancel);
  EXPECT_EQ(outline(run.results[0].checks[0].second), "f1 v1 h1 k1 b2 g1 l1 u0 r0 p0");
  EXPECT_EQ(copy_read.hits(), 0u);
}

TEST(VerifyWorker, ConfirmedBlobsGetRecordsThatTheNextRunTrusts) {
  VerifyTree tree;
  VerifyWorkList list;
  for (int i = 0; i < 600; ++i) {
    const std::string path = fmt::format("data/f{}.bin", i);
    // Using the path as content gives every file a blob of its own, and the links keep a missing
    // copy from forcing a hash in the second run.
    tree.link_game(tree.put_blob(path), path);
    list.emplace_back(path, blob_name_of(path));
  }
  // Records of the first run have almost no age in the second, so their chance is close to 0.01
  // and below 0.5.
  ScopedSpotCheckDraw draw(0.5);
  std::atomic<bool> cancel{false};
  WorkerRun first = run_workers(tree, list, {}, cancel, 4);
  for (const auto& result : first.results) {
    for (const auto& [index, check] : result.checks)
      EXPECT_EQ(check.hashed, 1u);
  }
  // The writers' destructors run before the threads are joined, so even part-filled batches must
  // be in the store by now.
  for (const auto& [path, blob] : list)
    ASSERT_TRUE(gamefiles::load_cached_file(tree.verification, blob)) << path;
  WorkerRun second = run_workers(tree, list, {}, cancel, 4);
  size_t checks = 0;
  for (const auto& result : second.results) {
    for (const auto& [index, check] : result.checks) {
      ++checks;
      EXPECT_EQ(outline(check), "f1 v1 h0 k1 b2 g1 l1 u0 r0 p0") << list[index].first;
    }
  }
  EXPECT_EQ(checks, list.size());
  EXPECT_EQ(second.done, list.size());
}

// While another thread writes records, a thread whose batch is full goes on checking files and
// writes its records once the other is done.
TEST(VerifyWorker, AFullBatchWaitsForTheWritingThreadWithoutHoldingUpTheChecks) {
  VerifyTree tree;
  VerifyWorkList list;
  for (int i = 0; i < 600; ++i) {
    const std::string path = fmt::format("data/f{}.bin", i);
    tree.link_game(tree.put_blob(path), path);
    list.emplace_back(path, blob_name_of(path));
  }
  const auto records = [&] {
    return std::ranges::count_if(list, [&](const auto& entry) {
      return gamefiles::load_cached_file(tree.verification, entry.second).has_value();
    });
  };
  std::atomic<bool> held{false};
  std::atomic<size_t> started{0};
  // Holds the single worker before its first file until the mutex is taken, or it could write a
  // batch early. With one thread the indices rise in order, so index + 1 is the number of files
  // begun.
  ScopedVerifyFileHook hook([&](size_t index, std::string_view) {
    while (!held.load())
      std::this_thread::yield();
    started.store(index + 1);
  });
  size_t checked_while_held = 0;
  // Starts at -1 so that a count that was never taken cannot pass for the expected 0.
  ptrdiff_t records_while_held = -1;
  std::atomic<bool> cancel{false};
  WorkerRun run = run_workers(tree, list, {}, cancel, 1, nullptr, [&](VerifyJob& job) {
    // Released when the lambda returns, before run_workers joins; holding it through the joins
    // would leave the worker's final write waiting forever.
    std::lock_guard other_writer(job.record_writes);
    held.store(true);
    // Bounded in rounds, as many as a loaded machine may need.
    for (int round = 0; round < 300'000 && started.load() < 2 * kRecordBatchSize; ++round)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // At 512 files begun, at least 511 are checked, so the batch is well past 256 and the writer
    // has been refused its turn many times.
    checked_while_held = started.load();
    records_while_held = records();
  });
  EXPECT_GE(checked_while_held, 2 * kRecordBatchSize);
  EXPECT_EQ(records_while_held, 0);
  EXPECT_EQ(run.done, list.size());
  EXPECT_EQ(records(), static_cast<ptrdiff_t>(list.size()));
}

// A thousand paths share one blob that is damaged: whichever thread hashes it first deletes it,
// the others find it missing or fail to read it, and none trusts it.
TEST(VerifyWorker, ThreadsRacingOnOneDamagedBlobAgreeItIsBad) {
  VerifyTree tree;
  const std::string blob = blob_name_of("good");
  tree.put_blob("bad", blob);
  VerifyWorkList list;
  for (int i = 0; i < 1000; ++i)
    list.emplace_back(fmt::format("data/f{}.bin", i), blob);
  std::atomic<bool> cancel{false};
  WorkerRun run = run_workers(tree, list, {}, cancel, 8);
  size_t checks = 0;
  for (const auto& result : run.results) {
    for (const auto& [index, check] : result.checks) {
      ++checks;
      EXPECT_EQ(check.blob_verified, 0u);
      // A thread that loses the race to delete finds no blob at its second stat, so it reports no
      // error.
      EXPECT_FALSE(check.removal_error);
      EXPECT_FALSE(check.blocked);
    }
  }
  EXPECT_EQ(checks, 1000u);
  EXPECT_FALSE(std::filesystem::exists(tree.vault / blob));
  // A new object over the same store sees the entry, so it was saved and not just held in the
  // run's own BlobsToRepair.
  EXPECT_TRUE(gamefiles::BlobsToRepair(tree.verification).contains(blob));
}

// A damaged blob that cannot be recorded among the blobs to repair stays, with the store's text as
// its removal error, which stops the run before anything is fetched or installed.
TEST(VerifyWorker, ADamagedBlobThatCannotBeRecordedIsKept) {
  VerifyTree tree;
  const std::string blob = blob_name_of("good");
  tree.put_blob("bad", blob);
  tree.link_game(blob, "data/ui/a.png");
  // The trigger makes inserts into the table fail while reads still work, so the blob cannot be
  // recorded and must not be deleted.
  const test::CommandOutput refused =
      test::run_program({"sqlite3", (tree.dir / "db" / "store.sqlite3").string(),
                         "CREATE TRIGGER refuse BEFORE INSERT ON verification "
                         "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"});
  ASSERT_EQ(refused.status, 0);
  std::atomic<bool> cancel{false};
  WorkerRun run = run_workers(tree, {{"data/ui/a.png", blob}}, {}, cancel);
  ASSERT_EQ(run.results[0].checks.size(), 1u);
  const FileCheck& check = run.results[0].checks[0].second;
  EXPECT_EQ(outline(check), "f1 v0 h1 k1 b2 g1 l1 u0 r1 p0");
  ASSERT_TRUE(check.removal_error);
  EXPECT_EQ(check.removal_error->text, "local store: disk full");
  EXPECT_EQ(test::read_file(tree.vault / blob), "bad");
}

// The same draws as the generator's definition, computed by Python for a fixed clock.
TEST(SpotCheckGenerator, FirstDrawsMatchAnIndependentScript) {
  // The first two cases share a clock and differ only in thread index; the last has a time before
  // 1970, which selects the fixed seed.
  const struct {
    int64_t unix_nanos;
    uint32_t thread_index;
  } cases[] = {{1'700'000'000'123'456'789, 0}, {1'700'000'000'123'456'789, 5}, {-1, 3}};
  // Python integers do not overflow, so the left shift and the multiplications are masked to 64
  // bits, just as uint64_t wraps.
  const char* script = R"(
import sys
M = (1 << 64) - 1
def xs(x):
    x ^= x >> 12; x ^= (x << 25) & M; x ^= x >> 27
    return x
ns, index = int(sys.argv[1]), int(sys.argv[2])
t = 0xbb728d283026a109 if ns < 0 else (ns & M) ^ 0x2545f4914f6cdd1d
state = xs((t ^ ((index * 0x9e3779b97f4a7c15) & M)) | 1)
out = []
for _ in range(5):
    state = xs(state)
    out.append(repr((((state * 0x2545f4914f6cdd1d) & M) >> 11) * 2.0 ** -53))
print(" ".join(out))
)";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix_nanos);
    SpotCheckGenerator generator(
        std::chrono::system_clock::time_point(std::chrono::nanoseconds(c.unix_nanos)),
        c.thread_index);
    std::vector<std::string> draws;
    for (int i = 0; i < 5; ++i)
      draws.push_back(fmt::format("{}", generator.draw()));
    test::CommandOutput python =
        test::run_program({"/usr/bin/python3", "-c", script, std::to_string(c.unix_nanos),
                           std::to_string(c.thread_index)});
    ASSERT_EQ(python.status, 0);
    // Both sides print the shortest digits that read back as the same double, so equal text means
    // equal values to the last bit.
    EXPECT_EQ(fmt::format("{}\n", fmt::join(draws, " ")), python.out);
  }
}

TEST(SpotCheckGenerator, RecheckChanceRisesWithTheSquareOfTheAge) {
  const uint64_t start = 133'000'000'000'000'000;
  const uint64_t week = 604'800 * kFileTimePerSecond;
  EXPECT_DOUBLE_EQ(recheck_probability(start, start), 0.01);
  EXPECT_DOUBLE_EQ(recheck_probability(start, start - week / 2), 0.26);
  // A week gives 1 + 0.01; the clamp keeps five weeks at the same value instead of 25.01.
  EXPECT_DOUBLE_EQ(recheck_probability(start, start - week), 1.01);
  EXPECT_DOUBLE_EQ(recheck_probability(start, start - 5 * week), 1.01);
  // One tick in the future takes the default age of a week rather than an age near zero.
  EXPECT_DOUBLE_EQ(recheck_probability(start, start + 1), 1.01);
  EXPECT_DOUBLE_EQ(recheck_probability(start, 0), 1.01);
  // The fraction of a second counts.
  EXPECT_GT(recheck_probability(start, start - week / 2 - 1), 0.26);
}

}  // namespace
}  // namespace qz::patch

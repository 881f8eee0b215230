/*
 * Exercises the store through its public handles on real SQLite files: contents, key order,
 * partitions, file modes, damaged input, scan snapshots, checkpoints and a writer killed midway.
 * Tests take handles from the fixture, or call Store::open themselves when the outcome of opening
 * is what they check. Opens within one test share a directory, so data carries over from one to
 * the next. A store stays open until its last Store or Partition handle goes, so the inner blocks
 * in several tests decide when it closes and must keep enclosing the handles.
 */
#include "base/kv_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::kv {
namespace {

using test::read_file;
using test::write_file;

constexpr std::array<std::string_view, 2> kNames = {"alpha", "beta"};

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Keeps the permission bits alone. If stat fails, the zeroed struct yields 0 after the failed
// expectation, and the test goes on.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

std::vector<Bytes> all_keys(const Partition& partition) {
  std::vector<Bytes> keys;
  auto scanned = partition.scan_keys([&](ByteView key) {
    keys.emplace_back(key.begin(), key.end());
    return true;
  });
  // The message is streamed only when the expectation fails, so error() is not touched on a
  // successful result, which holds no error.
  EXPECT_TRUE(scanned) << scanned.error().message;
  return keys;
}

// The helpers throw on failure because gtest's ASSERT macros need a function returning void; an
// exception still ends the test as failed.
class KvStoreTest : public ::testing::Test {
 protected:
  Store open_store() {
    auto store = Store::open(dir_.path() / "db", kNames);
    if (!store)
      throw std::runtime_error(store.error().message);
    return *store;
  }
  Partition open_partition(const Store& store, std::string_view name) {
    auto partition = store.partition(name);
    if (!partition)
      throw std::runtime_error(partition.error().message);
    return *partition;
  }

  // Outlives the handles local to a test body, so stores held there are closed before the
  // directory object is destroyed.
  TempDir dir_;
};

TEST_F(KvStoreTest, PutGetReplaceRemove) {
  // The temporary Store dies at the end of this statement; the partition handle alone keeps the
  // store open for the rest of the test.
  Partition p = open_partition(open_store(), "alpha");
  const Bytes binary_key = {0, 1, 0, 255};
  struct Case {
    Bytes key, value;
  };
  // The empty key must be usable like any other, an empty value must read back as present rather
  // than as nullopt, and zero bytes must not cut a key or value short.
  const Case cases[] = {
      {bytes("text"), bytes("value")},
      {bytes(""), bytes("empty key")},
      {bytes("empty value"), {}},
      {binary_key, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key.begin(), c.key.end()));
    EXPECT_EQ(p.get(c.key).value(), std::nullopt);
    ASSERT_TRUE(p.put(c.key, bytes("first")));
    ASSERT_TRUE(p.put(c.key, c.value));
    EXPECT_EQ(p.get(c.key).value(), c.value);
  }
  // Each key was put twice, so a count equal to the number of cases also shows that the second put
  // replaced the first.
  EXPECT_EQ(all_keys(p).size(), std::size(cases));
  for (const Case& c : cases) {
    ASSERT_TRUE(p.remove(c.key));
    EXPECT_EQ(p.get(c.key).value(), std::nullopt);
    EXPECT_TRUE(p.remove(c.key)) << "removing an absent key succeeds";
  }
  EXPECT_TRUE(all_keys(p).empty());
}

// Two handles opened under one name compare equal and see each other's writes, while the same key
// in the other partition stays absent.
TEST_F(KvStoreTest, PartitionsAreSeparateAndOpenOnce) {
  Store store = open_store();
  Partition a1 = open_partition(store, "alpha");
  Partition a2 = open_partition(store, "alpha");
  Partition b = open_partition(store, "beta");
  EXPECT_TRUE(a1 == a2);
  EXPECT_FALSE(a1 == b);
  ASSERT_TRUE(a1.put(bytes("k"), bytes("in alpha")));
  EXPECT_EQ(a2.get(bytes("k")).value(), bytes("in alpha"));
  EXPECT_EQ(b.get(bytes("k")).value(), std::nullopt);
}

TEST_F(KvStoreTest, ScanIsBytewiseOrderedAndStops) {
  Partition p = open_partition(open_store(), "alpha");
  // A prefix sorts before its extensions ("a", then 'a' 0, then "ab"), and bytes compare as
  // unsigned, so 0x80 follows 0x7f. The keys are inserted in reverse, so insertion order cannot
  // pass for sorted order.
  const std::vector<Bytes> sorted = {
      {}, {0}, bytes("A"), bytes("a"), {'a', 0}, bytes("ab"), bytes("b"), {0x7f}, {0x80}, {0xff},
  };
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
    ASSERT_TRUE(p.put(*it, bytes("v")));
  EXPECT_EQ(all_keys(p), sorted);

  int seen = 0;
  // The visitor returns true for the first and second key and false at the third, so three of the
  // ten keys are visited. Stopping early still counts as success.
  ASSERT_TRUE(p.scan_keys([&](ByteView) { return ++seen < 3; }));
  EXPECT_EQ(seen, 3);
}

TEST_F(KvStoreTest, ReopenKeepsDataAndFilesArePrivate) {
  {
    Partition p = open_partition(open_store(), "beta");
    ASSERT_TRUE(p.put(bytes("kept"), bytes("across restarts")));
    // Checked while the partition is open, since SQLite normally deletes the -wal and -shm files
    // when the last connection closes.
    EXPECT_EQ(mode_of(dir_.path() / "db"), 0700u);
    for (const char* file : {"store.sqlite3", "store.sqlite3-wal", "store.sqlite3-shm"})
      EXPECT_EQ(mode_of(dir_.path() / "db" / file), 0600u) << file;
  }
  Partition p = open_partition(open_store(), "beta");
  EXPECT_EQ(p.get(bytes("kept")).value(), bytes("across restarts"));
}

TEST_F(KvStoreTest, LooseModesLeftBeforeAreMadePrivate) {
  const auto db = dir_.path() / "db";
  std::filesystem::create_directory(db);
  ::chmod(db.c_str(), 0755);
  // SQLite takes a zero-length file as a new, empty database, so these leftovers do not prevent
  // opening. The explicit chmod makes the starting modes independent of the umask.
  for (const char* file : {"store.sqlite3", "store.sqlite3-wal", "store.sqlite3-shm"}) {
    write_file(db / file, "");
    ::chmod((db / file).c_str(), 0644);
  }
  Partition p = open_partition(open_store(), "beta");
  ASSERT_TRUE(p.put(bytes("k"), bytes("v")));
  EXPECT_EQ(mode_of(db), 0700u);
  for (const char* file : {"store.sqlite3", "store.sqlite3-wal", "store.sqlite3-shm"})
    EXPECT_EQ(mode_of(db / file), 0600u) << file;
}

TEST_F(KvStoreTest, ALinkInPlaceOfTheDatabaseIsNotFollowed) {
  const auto db = dir_.path() / "db";
  std::filesystem::create_directory(db);
  write_file(dir_.path() / "elsewhere", "");
  ::chmod((dir_.path() / "elsewhere").c_str(), 0644);
  std::filesystem::create_symlink(dir_.path() / "elsewhere", db / "store.sqlite3-wal");
  auto store = Store::open(db, kNames);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message,
            "cannot use file " + (db / "store.sqlite3-wal").string() + ": it is a symbolic link");
  // An unchanged mode shows that tightening the modes did not reach through the link to its
  // target.
  EXPECT_EQ(mode_of(dir_.path() / "elsewhere"), 0644u);
}

TEST_F(KvStoreTest, PartitionNamesComeOnlyFromTheList) {
  Store store = open_store();
  // Names must match the list exactly: a different case, an unlisted name, text containing SQL and
  // the empty name are all refused with the name quoted back.
  for (std::string_view name : {"gamma", "ALPHA", "alpha\"; DROP TABLE beta; --", ""}) {
    auto partition = store.partition(name);
    ASSERT_FALSE(partition) << name;
    EXPECT_EQ(partition.error().message, "unknown partition \"" + std::string(name) + "\"");
  }
  // The list itself is checked during open, so a malformed name fails there, before any partition
  // is asked for.
  constexpr std::array<std::string_view, 1> kBadList = {"x\" (key) --"};
  auto bad = Store::open(dir_.path() / "other", kBadList);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid partition name \"x\" (key) --\"");
}

TEST_F(KvStoreTest, DirectoryThatCannotBeCreated) {
  write_file(dir_.path() / "db", "a file in the way");
  // The first target is itself a regular file, the second would need that file as its parent. Only
  // the start of the message is compared, leaving the system's reason free to vary.
  for (const auto& target : {dir_.path() / "db", dir_.path() / "db" / "below"}) {
    auto store = Store::open(target, kNames);
    ASSERT_FALSE(store);
    EXPECT_TRUE(store.error().message.starts_with("cannot create directory " + target.string()))
        << store.error().message;
  }
  EXPECT_EQ(read_file(dir_.path() / "db"), "a file in the way");
}

TEST_F(KvStoreTest, FileThatIsNotADatabaseIsLeftAlone) {
  std::filesystem::create_directory(dir_.path() / "db");
  // The first bytes are not SQLite's header string, so opening reports the file as no database;
  // the comparison at the end shows that no byte was changed.
  const std::string garbage(8192, 'Z');
  write_file(dir_.path() / "db" / "store.sqlite3", garbage);
  auto store = Store::open(dir_.path() / "db", kNames);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message, "file is not a database");
  EXPECT_EQ(read_file(dir_.path() / "db" / "store.sqlite3"), garbage);
}

TEST_F(KvStoreTest, DamagedPagesGiveErrorsNotCrashes) {
  const auto db_file = dir_.path() / "db" / "store.sqlite3";
  {
    Store store = open_store();
    Partition p = open_partition(store, "alpha");
    for (int i = 0; i < 2000; ++i)
      ASSERT_TRUE(p.put(bytes("key-" + std::to_string(i)), Bytes(100, uint8_t(i))));
  }  // the last connection closing checkpoints the WAL into the database file
  std::string content = read_file(db_file);
  // 2000 values of 100 bytes take at least 200,000 bytes, far above 12,288. The check also
  // guarantees that the fill below starts inside the string.
  ASSERT_GT(content.size(), 3 * 4096u);
  // Keep the header page; overwrite the schema's and the table's pages.
  std::fill(content.begin() + 4096, content.end(), '\xA5');
  write_file(db_file, content);

  auto store = Store::open(dir_.path() / "db", kNames);
  ASSERT_TRUE(store) << "the header is sound: " << store.error().message;
  auto partition = store->partition("alpha");
  ASSERT_TRUE(partition) << "the schema lies in the header page: " << partition.error().message;
  auto value = partition->get(bytes("key-7"));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message, "database disk image is malformed");
  auto scanned = partition->scan_keys([](ByteView) { return true; });
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().message, "database disk image is malformed");
  EXPECT_EQ(read_file(db_file), content);
}

TEST_F(KvStoreTest, ScanSeesTheKeysOfItsStartWhileAnotherThreadDeletes) {
  Store store = open_store();
  Partition p = open_partition(store, "alpha");
  std::vector<Bytes> before;
  for (int i = 0; i < 1000; ++i) {
    char key[16];
    // Zero padding makes bytewise order equal numeric order, so `before` is already in the order a
    // scan must give.
    std::snprintf(key, sizeof key, "k%04d", i);
    before.push_back(bytes(key));
    ASSERT_TRUE(p.put(before.back(), bytes("v")));
  }

  std::mutex mu;
  std::condition_variable cv;
  bool started = false, deleted = false;
  std::thread deleter([&] {
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return started; });
    }
    // Remove every key the scan has not reached yet, and add new ones in between.
    for (int i = 1; i < 1000; ++i) {
      // EXPECT rather than ASSERT: a failing ASSERT would return from the lambda before `deleted`
      // is set, and the scan would wait forever.
      EXPECT_TRUE(p.remove(before[i]));
      // These keys have no padding, so "k1+new" sorts after "k0999". All of them lie ahead of the
      // paused scan, which would meet them if it did not read from a snapshot.
      EXPECT_TRUE(p.put(bytes("k" + std::to_string(i) + "+new"), bytes("v")));
    }
    std::lock_guard lock(mu);
    deleted = true;
    cv.notify_all();
  });

  std::vector<Bytes> scanned;
  auto result = p.scan_keys([&](ByteView key) {
    // Pauses inside the first callback, with the scan's read still open, until the other thread
    // has made all its changes. Waiting on cv releases mu, which lets that thread proceed.
    if (scanned.empty()) {
      std::unique_lock lock(mu);
      started = true;
      cv.notify_all();
      cv.wait(lock, [&] { return deleted; });
    }
    scanned.emplace_back(key.begin(), key.end());
    return true;
  });
  // Joined before any ASSERT can return, because destroying a joinable std::thread terminates the
  // program.
  deleter.join();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(scanned, before);

  auto now = all_keys(p);
  // k0000 was never removed and 999 new keys were added, which makes 1000.
  EXPECT_EQ(now.size(), 1000u);
  EXPECT_EQ(now.front(), bytes("k0000"));
  EXPECT_EQ(std::set<Bytes>(now.begin(), now.end()).count(bytes("k0001")), 0u);
}

TEST_F(KvStoreTest, PartitionOutlivesItsStoreHandle) {
  std::optional<Partition> p;
  {
    Store store = open_store();
    p = open_partition(store, "beta");
  }
  ASSERT_TRUE(p->put(bytes("k"), bytes("v")));
  EXPECT_EQ(p->get(bytes("k")).value(), bytes("v"));
}

// Once the WAL holds a thousand pages its content is copied into the database file, though no
// later write comes to do it, and what was written reads back after the store is reopened.
TEST_F(KvStoreTest, AFullWalIsCopiedIntoTheDatabaseFileWithoutAnotherWrite) {
  const auto db_file = dir_.path() / "db" / "store.sqlite3";
  // Two 3000-byte values do not fit in a 4096-byte page, so 1200 of them push the WAL past a
  // thousand pages.
  constexpr int kValues = 1200;  // about a page each
  {
    Store store = open_store();
    Partition p = open_partition(store, "alpha");
    for (int first = 0; first < kValues; first += 100) {
      WriteBatch batch;
      for (int i = first; i < first + 100; ++i)
        batch.put(bytes("key-" + std::to_string(i)), Bytes(3000, uint8_t(i)));
      ASSERT_TRUE(p.write(batch));
    }
    // Bounded in rounds, as many as a loaded machine may need.
    for (int round = 0; round < 60'000 && std::filesystem::file_size(db_file) < 1000 * 4096u;
         ++round)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Must stay inside the block: the handles are still open here, so the growth cannot come from
    // the checkpoint made on closing.
    EXPECT_GE(std::filesystem::file_size(db_file), 1000 * 4096u);
  }
  Store store = open_store();
  Partition p = open_partition(store, "alpha");
  for (int i = 0; i < kValues; i += 97) {
    auto value = p.get(bytes("key-" + std::to_string(i)));
    // Tests the result first and then the optional inside it; the double dereference below needs
    // both.
    ASSERT_TRUE(value && *value);
    EXPECT_EQ(**value, Bytes(3000, uint8_t(i))) << i;
  }
}

TEST_F(KvStoreTest, WriteBatchAppliesPutsAndRemovalsInOrder) {
  Store store = open_store();
  Partition alpha = open_partition(store, "alpha");
  Partition beta = open_partition(store, "beta");
  ASSERT_TRUE(alpha.put(bytes("old"), bytes("v")));
  ASSERT_TRUE(beta.put(bytes("old"), bytes("v")));

  WriteBatch batch;
  EXPECT_TRUE(alpha.write(batch)) << "an empty batch";
  // Order decides the outcome: "a" ends as 4 because its second put comes later, and "c" is absent
  // because its removal follows its put. Repeated keys are not merged, hence a size of 7.
  batch.put(bytes("a"), bytes("1"));
  batch.put(bytes("b"), {});
  batch.remove(bytes("old"));
  batch.put(bytes("c"), bytes("3"));
  batch.remove(bytes("c"));
  batch.put(bytes("a"), bytes("4"));
  batch.remove(bytes("never there"));
  EXPECT_EQ(batch.size(), 7u);
  ASSERT_TRUE(alpha.write(batch));

  EXPECT_EQ(alpha.get(bytes("a")).value(), bytes("4"));
  EXPECT_EQ(alpha.get(bytes("b")).value(), Bytes());
  EXPECT_EQ(alpha.get(bytes("c")).value(), std::nullopt);
  EXPECT_EQ(all_keys(alpha), (std::vector<Bytes>{bytes("a"), bytes("b")}));
  EXPECT_EQ(beta.get(bytes("old")).value(), bytes("v")) << "other partitions are untouched";

  batch.clear();
  EXPECT_TRUE(batch.empty());
}

// A process killed while it writes a batch leaves all of the batch or nothing of it.
TEST_F(KvStoreTest, WriteBatchSurvivesAKillWholeOrNotAtAll) {
  constexpr int kKeys = 20000;
  // The growing delays spread the kill over different stages of the child's work, from starting up
  // to possibly having finished.
  const int delays_us[] = {0, 2000, 5000, 10000, 20000, 40000, 80000, 160000};
  for (int round = 0; round < static_cast<int>(std::size(delays_us)); ++round) {
    // A prefix per round keeps keys committed in earlier rounds out of this round's count.
    const std::string prefix = "r" + std::to_string(round) + "/";
    // No store is open in the parent at this point, as the previous round's handle died with its
    // loop body. SQLite connections must not be carried across a fork.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child leaves only through _exit, which skips destructors and exit handlers, so it
      // never tears down the fixture it shares with the parent.
      auto store = Store::open(dir_.path() / "db", kNames);
      if (!store)
        ::_exit(2);
      auto partition = store->partition("alpha");
      if (!partition)
        ::_exit(2);
      WriteBatch batch;
      for (int i = 0; i < kKeys; ++i)
        batch.put(bytes(prefix + std::to_string(i)), Bytes(64, static_cast<uint8_t>(i)));
      ::_exit(partition->write(batch) ? 0 : 3);
    }
    ::usleep(static_cast<useconds_t>(delays_us[round]));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Death by the signal and a clean exit are both accepted; codes 2 and 3 mean that opening or
    // writing failed by itself.
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "child status " << status;

    Partition p = open_partition(open_store(), "alpha");
    size_t found = 0;
    ASSERT_TRUE(p.scan_keys([&](ByteView key) {
      found += std::string_view(reinterpret_cast<const char*>(key.data()), key.size())
                   .starts_with(prefix);
      return true;
    }));
    EXPECT_TRUE(found == 0 || found == kKeys) << "round " << round << ": " << found << " keys";
  }
}

}  // namespace
}  // namespace qz::kv

/*
 * Opens local stores in temporary directories and checks what opening leaves on disk: file modes,
 * the client id, the key derived from it, and the error text when the place cannot be used. Tests
 * use open_or_throw where the open has to succeed and call open_local_store directly where it has
 * to fail. The client id is read back through a second handle, independent of what LocalStore
 * reports. Tests of restart, deletion and damage end the first store's scope before they touch or
 * reopen its files. The last test runs several threads on one LocalStore and compares the result
 * with a model kept by each thread.
 */
#include "app/local_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "base/hash.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::app {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Makes an owning copy, so that an expected value can be compared with the kv::Bytes that a sealed
// read returns.
kv::Bytes bytes(std::string_view text) {
  return kv::Bytes(text.begin(), text.end());
}

// Keeps only the nine permission bits, so a directory and a file compare against plain 0700 or
// 0600. A failed stat is recorded as a test failure but does not stop the test.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Throws because ASSERT macros work only in functions returning void. GoogleTest reports the
// exception, with the store's own error text, as a failure of the running test.
LocalStore open_or_throw(const fs::path& base) {
  auto store = open_local_store(base);
  if (!store)
    throw std::runtime_error(store.error());
  return *store;
}

// The client id as stored, read through a store handle of its own.
kv::Bytes stored_client_id(const fs::path& base) {
  // This must name the same directory and partition list that open_local_store uses. The last two
  // value() calls take apart the read's result and then the optional inside it, so a store without
  // a client id does not pass unnoticed.
  auto store = kv::Store::open(base / kStoreDirName / kStoreDbDirName, kStorePartitions);
  return store.value()
      .partition("telemetry")
      .value()
      .get(kv::bytes_of(kClientIdKey))
      .value()
      .value();
}

// GoogleTest builds a new fixture for each test, so each starts with its own directory. The two
// paths are only computed here; a test that needs them beforehand creates them itself.
class LocalStoreTest : public ::testing::Test {
 protected:
  fs::path private_dir() const { return dir_ / kStoreDirName; }
  fs::path db_dir() const { return private_dir() / kStoreDbDirName; }
  TempDir dir_;
};

TEST_F(LocalStoreTest, FirstStartMakesAPrivateStoreWithAClientId) {
  LocalStore store = open_or_throw(dir_.path());
  // The write comes before the mode checks and the store stays open, so the loop below also sees
  // files the database keeps beside its main one.
  ASSERT_TRUE(store_put_sealed(store.auth, kv::bytes_of("k"), kv::bytes_of("v")));
  EXPECT_EQ(mode_of(private_dir()), 0700u);
  EXPECT_EQ(mode_of(db_dir()), 0700u);
  for (const auto& file : fs::directory_iterator(db_dir()))
    EXPECT_EQ(mode_of(file.path()), 0600u) << file.path();

  kv::Bytes client_id = stored_client_id(dir_.path());
  EXPECT_EQ(client_id.size(), 32u);
  // Every sealed partition carries the key derived from it.
  const StoreKey key = derive_store_key(client_id);
  // All four partitions get the same entry name with their own partition name as the value.
  // Reading "auth" back after "mods" was written last shows that equal names in different
  // partitions do not overwrite each other.
  for (const SealedPartition* p : {&store.auth, &store.config, &store.verification, &store.mods}) {
    EXPECT_TRUE(std::ranges::equal(p->key.bytes(), key.bytes())) << p->partition.name();
    ASSERT_TRUE(store_put_sealed(*p, kv::bytes_of("mine"), kv::bytes_of(p->partition.name())));
  }
  EXPECT_EQ(store_get_sealed(store.mods, kv::bytes_of("mine")).value(), bytes("mods"));
  EXPECT_EQ(store_get_sealed(store.auth, kv::bytes_of("mine")).value(), bytes("auth"));
}

TEST_F(LocalStoreTest, StoreKeyIsSha256OfSaltThenClientId) {
  const kv::Bytes client_id = {1, 2, 3};
  // The id's raw bytes follow the salt directly, with no separator and no hex: 62 + 3 = 65 bytes
  // are hashed.
  std::string input = std::string(QZ_STORE_SALT) + "\x01\x02\x03";
  // Pins the salt's length, because a salt changed in any way gives existing stores another key
  // and their sealed values no longer open.
  EXPECT_EQ(std::string_view(QZ_STORE_SALT).size(), 62u);
  Sha256Digest expected = sha256(input);
  EXPECT_TRUE(std::ranges::equal(derive_store_key(client_id).bytes(), expected));
}

TEST_F(LocalStoreTest, RestartKeepsTheKey) {
  kv::Bytes client_id;
  {
    // The scope closes this store before the next open, so the second one has to take the client
    // id from disk.
    LocalStore store = open_or_throw(dir_.path());
    ASSERT_TRUE(store_put_sealed(store.config, kv::bytes_of("sandbox:Public"), kv::bytes_of("1")));
    client_id = stored_client_id(dir_.path());
  }
  LocalStore store = open_or_throw(dir_.path());
  EXPECT_EQ(stored_client_id(dir_.path()), client_id);
  // Opening the old value is the real proof: it succeeds only if the second start derived the same
  // key as the first.
  EXPECT_EQ(store_get_sealed(store.config, kv::bytes_of("sandbox:Public")).value(), bytes("1"));
}

TEST_F(LocalStoreTest, DeletingTheStoreDirectoryGivesANewClientId) {
  kv::Bytes first;
  {
    // The handle has to be gone before remove_all, or it would still hold the deleted database
    // files open.
    LocalStore store = open_or_throw(dir_.path());
    ASSERT_TRUE(store_put_sealed(store.auth, kv::bytes_of("auth_session"), kv::bytes_of("{}")));
    first = stored_client_id(dir_.path());
  }
  fs::remove_all(private_dir());
  LocalStore store = open_or_throw(dir_.path());
  kv::Bytes second = stored_client_id(dir_.path());
  EXPECT_EQ(second.size(), 32u);
  // The path is the same both times, so a differing id shows that it is not derived from where the
  // store lies.
  EXPECT_NE(second, first);
  // An absent entry is a successful read holding nullopt, not an error.
  EXPECT_EQ(store_get_sealed(store.auth, kv::bytes_of("auth_session")).value(), std::nullopt);
}

TEST_F(LocalStoreTest, AStoredClientIdOfAnyLengthIsUsedAsItIs) {
  // Neither length is the 32 bytes of a fresh id. Zero is the sharper case: an id that is present
  // but empty must not be mistaken for a missing one and replaced.
  for (size_t length : {16u, 0u}) {
    SCOPED_TRACE(length);
    // A directory for each length, since the id seeded for 16 bytes would otherwise still be there
    // in the round for 0.
    TempDir base;
    const kv::Bytes client_id(length, 0x5A);
    {
      // Plants the id through the plain store before LocalStore has ever run here, so the open
      // below finds an existing id on its first start.
      auto seeded = kv::Store::open(base / kStoreDirName / kStoreDbDirName, kStorePartitions);
      ASSERT_TRUE(seeded->partition("telemetry")->put(kv::bytes_of(kClientIdKey), client_id));
    }
    LocalStore store = open_or_throw(base.path());
    EXPECT_TRUE(std::ranges::equal(store.auth.key.bytes(), derive_store_key(client_id).bytes()));
    EXPECT_EQ(stored_client_id(base.path()), client_id) << "never rewritten";
  }
}

TEST_F(LocalStoreTest, AnExistingStoreDirectoryIsMadePrivate) {
  // The explicit chmod after this makes the starting mode 0755 whatever the umask is; without it a
  // strict umask could let the test pass for nothing.
  fs::create_directories(private_dir());
  ::chmod(private_dir().c_str(), 0755);
  write_file(private_dir() / "other", "kept");
  // The returned store is dropped at once, as only the change of mode and the untouched neighbour
  // file matter.
  open_or_throw(dir_.path());
  EXPECT_EQ(mode_of(private_dir()), 0700u);
  EXPECT_EQ(read_file(private_dir() / "other"), "kept");
}

TEST_F(LocalStoreTest, BadPlacesFailWithTheStorePrefixAndOverwriteNothing) {
  struct Case {
    const char* name;
    fs::path blocker;  // a file put where the store expects something else
    std::string content;
    std::string error;  // with {} for the blocker's full path
  };
  // The last case needs real content: SQLite takes an empty file for a new database, while 10,000
  // bytes of 0x7f fail its header check.
  const Case cases[] = {
      {"a file named like the store directory", kStoreDirName, "x",
       "local store: cannot create directory {}: Not a directory"},
      {"a file named like the database directory", fs::path(kStoreDirName) / kStoreDbDirName, "x",
       "local store: cannot create directory {}: Not a directory"},
      {"a database file that is no database",
       fs::path(kStoreDirName) / kStoreDbDirName / "store.sqlite3", std::string(10000, '\x7f'),
       "local store: file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    // Only the parent is created, leaving the last path component free for the blocking file. In
    // the first case the parent is the temporary directory itself and nothing is created.
    fs::create_directories((base / c.blocker).parent_path());
    write_file(base / c.blocker, c.content);
    auto store = open_local_store(base.path());
    ASSERT_FALSE(store);
    // fmt::runtime is needed because the pattern is not a compile-time constant. The third pattern
    // has no {}, and fmt ignores the unused path.
    EXPECT_EQ(store.error(), fmt::format(fmt::runtime(c.error), (base / c.blocker).string()));
    EXPECT_EQ(read_file(base / c.blocker), c.content);
  }
}

TEST_F(LocalStoreTest, AStoreDirectoryThatIsALinkOrAnotherUsersIsRefusedUntouched) {
  // The target starts at 0755 and empty, so a chmod or a file that went through the link would
  // show in the checks below.
  const fs::path outside = dir_ / "elsewhere";
  fs::create_directory(outside);
  ::chmod(outside.c_str(), 0755);
  fs::create_directory_symlink(outside, private_dir());
  auto store = open_local_store(dir_.path());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "local store: cannot use directory " + private_dir().string() +
                               ": it is a symbolic link");
  EXPECT_EQ(mode_of(outside), 0755u);
  EXPECT_TRUE(fs::is_empty(outside));

  // The link half has already been checked by now; the skip drops only the half that needs chown.
  if (::geteuid() != 0)
    GTEST_SKIP() << "only root can give a directory to another user";
  // Removes the link itself, not the directory it points to, and frees the name for a real
  // directory.
  fs::remove(private_dir());
  fs::create_directory(private_dir());
  ::chmod(private_dir().c_str(), 0755);
  ASSERT_EQ(::chown(private_dir().c_str(), 65534, 65534), 0);
  store = open_local_store(dir_.path());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "local store: cannot use directory " + private_dir().string() +
                               ": it belongs to another user (uid 65534)");
  // Root could have changed this directory despite its owner, so the unchanged mode shows a
  // refusal and not a lack of permission.
  EXPECT_EQ(mode_of(private_dir()), 0755u);
  EXPECT_TRUE(fs::is_empty(private_dir()));
}

TEST_F(LocalStoreTest, LooseModesLeftBeforeAreMadePrivate) {
  fs::create_directories(db_dir());
  for (const fs::path& dir : {private_dir(), db_dir()})
    ::chmod(dir.c_str(), 0755);
  // An empty file is a valid start for SQLite, so the open uses this one, with its loose mode,
  // instead of creating its own.
  write_file(db_dir() / "store.sqlite3", "");
  ::chmod((db_dir() / "store.sqlite3").c_str(), 0644);
  LocalStore store = open_or_throw(dir_.path());  // open, so its journal files exist
  EXPECT_EQ(mode_of(private_dir()), 0700u);
  EXPECT_EQ(mode_of(db_dir()), 0700u);
  // The two side files did not exist before the open, so their modes were set during it.
  for (const char* file : {"store.sqlite3", "store.sqlite3-wal", "store.sqlite3-shm"})
    EXPECT_EQ(mode_of(db_dir() / file), 0600u) << file;
}

TEST_F(LocalStoreTest, OnlyTheListedPartitionsOpen) {
  LocalStore store = open_or_throw(dir_.path());
  auto bogus = store.store.partition("bogus");
  ASSERT_FALSE(bogus);
  EXPECT_EQ(store_error_text(bogus.error()), "local store: unknown partition \"bogus\"");
  // Opening a partition again by its own function gives one equal to the partition that LocalStore
  // already holds.
  EXPECT_TRUE(*open_verification_partition(store.store) == store.verification.partition);
  EXPECT_TRUE(*open_mods_partition(store.store) == store.mods.partition);
}

TEST_F(LocalStoreTest, DamagedDatabaseGivesStoreErrorsOnRead) {
  {
    LocalStore store = open_or_throw(dir_.path());
    // 500 values of 200 bytes are at least 100,000 bytes of payload, enough to spread well past
    // the part of the file that is kept below. Leaving the scope closes the database, so the
    // content is in the main file before it is edited.
    for (int i = 0; i < 500; ++i)
      ASSERT_TRUE(store_put_sealed(store.verification, kv::bytes_of("file" + std::to_string(i)),
                                   kv::Bytes(200, 1)));
  }
  const fs::path db_file = db_dir() / "store.sqlite3";
  std::string content = read_file(db_file);
  ASSERT_GT(content.size(), 8192u);
  // The first 4,096 bytes keep SQLite's file header, so the file is still recognised as a database
  // and the failure comes from the damaged content, unlike the "not a database" case.
  std::fill(content.begin() + 4096, content.end(), '\x00');
  write_file(db_file, content);
  // The telemetry table's pages are gone too: the client id cannot be read.
  auto store = open_local_store(dir_.path());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "local store: database disk image is malformed");
  // The failed open must neither repair nor recreate the file.
  EXPECT_EQ(read_file(db_file), content);
}

// 8 threads, 5,000 operations each, mixing sealed gets, puts and removes on keys of their own
// and on keys they all share; afterwards the store holds exactly what the threads left.
TEST_F(LocalStoreTest, ManyThreadsLeaveAConsistentStore) {
  LocalStore store = open_or_throw(dir_.path());
  constexpr int kThreads = 8, kOps = 5000, kOwnKeys = 40, kSharedKeys = 8;
  // Both vectors get their full size before any thread starts and each thread touches only its own
  // element, so they need no lock.
  std::vector<std::map<std::string, std::string>> models(kThreads);
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Seeding with the thread number repeats the same operations in every run; only their
      // interleaving varies.
      std::mt19937 rng(t);
      auto& model = models[t];
      // A thread stops at its first failure and leaves the text for the main thread, because an
      // ASSERT here could not end the test.
      for (int i = 0; i < kOps && failures[t].empty(); ++i) {
        // Picks 0 to 39 are the thread's own keys and 40 to 47 are shared: thread 2 gets "t2/7"
        // for pick 7 and "shared/3" for pick 43.
        int pick = static_cast<int>(rng() % (kOwnKeys + kSharedKeys));
        bool shared = pick >= kOwnKeys;
        std::string key = shared ? "shared/" + std::to_string(pick - kOwnKeys)
                                 : "t" + std::to_string(t) + "/" + std::to_string(pick);
        std::string value = "t" + std::to_string(t) + " op " + std::to_string(i);
        switch (rng() % 3) {
          case 0: {
            auto got = store_get_sealed(store.verification, kv::bytes_of(key));
            if (!got)
              failures[t] = got.error();
            else if (!shared) {
              // Only own keys can be checked here, since another thread may change a shared one at
              // any moment. A key never written or already removed has no model entry, so the
              // wanted value stays nullopt.
              auto it = model.find(key);
              std::optional<kv::Bytes> want;
              if (it != model.end())
                want = bytes(it->second);
              if (*got != want)
                failures[t] = "read of " + key + " does not match the last write";
            }
            break;
          }
          case 1:
            if (auto put =
                    store_put_sealed(store.verification, kv::bytes_of(key), kv::bytes_of(value));
                !put)
              failures[t] = put.error();
            else if (!shared)
              model[key] = value;
            break;
          default:
            // Random picks often hit a key that is not there, so removing an absent key has to
            // succeed as well.
            if (auto removed = store.verification.partition.remove(kv::bytes_of(key)); !removed)
              failures[t] = store_error_text(removed.error());
            else if (!shared)
              model.erase(key);
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t)
    ASSERT_EQ(failures[t], "") << "thread " << t;

  // Own keys start with their thread's number, so no two models hold the same key and insert drops
  // nothing.
  std::map<std::string, std::string> expected;
  for (const auto& model : models)
    expected.insert(model.begin(), model.end());
  std::map<std::string, std::string> actual;
  auto scanned = store.verification.partition.scan_keys([&](kv::ByteView key) {
    std::string name(key.begin(), key.end());
    auto value = store_get_sealed(store.verification, key);
    // "?" stands for a value that is missing or does not open. It equals no written value and does
    // not start with "t", so both checks below catch it.
    actual[name] = value && *value ? std::string((*value)->begin(), (*value)->end()) : "?";
    return true;
  });
  ASSERT_TRUE(scanned);
  // Which thread wrote a shared key last is unknown, so only the value's form is checked. The
  // entry is then erased, leaving exactly the own keys for the full comparison.
  for (auto it = actual.begin(); it != actual.end();) {
    if (it->first.starts_with("shared/")) {
      EXPECT_TRUE(it->second.starts_with("t") && it->second.find(" op ") != std::string::npos)
          << it->first << " = " << it->second;
      it = actual.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace qz::app

#include "gamefiles/vault_refs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/local_store.h"
#include "gamefiles/root_dir_testing.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::gamefiles {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The blob name of number `n`.
std::string blob(int n) {
  return fmt::format("{:040x}", n);
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

VaultRefs refs_of(std::initializer_list<int> numbers) {
  VaultRefs refs;
  for (int n : numbers)
    refs.insert(digest_of_name(blob(n)).value());
  return refs;
}

// A clock that stands still for its first `still` readings and is `kCollectionBudget` later from
// then on.
MonotonicClock clock_expiring_after(int still) {
  auto readings = std::make_shared<int>(0);
  const Clock::time_point start = Clock::now();
  return [=] { return (*readings)++ < still ? start : start + kCollectionBudget; };
}

class VaultRefsTest : public ::testing::Test {
 protected:
  VaultRefsTest()
      : store_(app::open_local_store(dir_.path()).value()),
        patcher_(app::new_patcher_state(dir_.path(), dir_.path(), nullptr, store_)) {
    fs::create_directories(vault_);
  }

  void put_key(std::string_view key) {
    ASSERT_TRUE(store_.verification.partition.put(kv::bytes_of(key), kv::bytes_of("record")));
  }
  std::set<std::string> keys() {
    std::set<std::string> out;
    EXPECT_TRUE(store_.verification.partition.scan_keys([&](kv::ByteView key) {
      out.emplace(key.begin(), key.end());
      return true;
    }));
    return out;
  }
  void put_file(const std::string& name) { test::write_file(vault_ / name, name); }
  std::set<std::string> vault_names() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(vault_))
      out.insert(e.path().filename().string());
    return out;
  }
  void collect(std::vector<fs::path> dirs, const MonotonicClock& clock = Clock::now) {
    collect_vault_garbage(patcher_, dirs, clock);
  }

  TempDir dir_;
  app::LocalStore store_;
  app::PatcherState patcher_;
  fs::path vault_ = dir_ / "Vault";
  fs::path quor_ = dir_ / "Quor";
  fs::path beta_ = dir_ / "Quor-Beta";
};

TEST_F(VaultRefsTest, ARecordIsCutIntoWholeDigests) {
  std::string twenty(20, '\x01');
  std::string other(20, '\x02');
  struct Case {
    std::string name;
    std::string plaintext;
    size_t digests;
  };
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"19 bytes", twenty.substr(1), 0},
      {"20 bytes", twenty, 1},
      {"45 bytes", twenty + other + "12345", 2},
      {"a repeat", twenty + other + twenty, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(app::store_put_sealed(store_.verification, kv::bytes_of("vault_refs:Quor"),
                                      kv::bytes_of(c.plaintext)));
    std::optional<VaultRefs> refs = load_vault_refs(store_.verification, "Quor");
    ASSERT_TRUE(refs);
    EXPECT_EQ(refs->size(), c.digests);
  }
  EXPECT_EQ(load_vault_refs(store_.verification, "Quor-Beta"), std::nullopt) << "no record";
  put_key("vault_refs:Quor");  // not sealed
  EXPECT_EQ(load_vault_refs(store_.verification, "Quor"), std::nullopt) << "does not open";

  save_vault_refs(store_.verification, "Quor", refs_of({1, 2, 3}));
  EXPECT_EQ(load_vault_refs(store_.verification, "Quor"), refs_of({1, 2, 3}));
  auto plaintext =
      app::store_get_sealed(store_.verification, kv::bytes_of("vault_refs:Quor")).value();
  EXPECT_EQ(plaintext->size(), 60u) << "digests only, no count or separator";
}

TEST_F(VaultRefsTest, TheRecordHoldsWhatTheRunReferencedAndThePlainFilesOwnBlobs) {
  const std::unordered_set<std::string> referenced = {
      blob(1), upper(blob(2)), blob(3).substr(1), blob(4) + "0", "../x", std::string(39, 'a') + "g",
      ""};
  const std::map<std::string, std::string> own_hashes = {
      {"data/a.pak", blob(5)},     // plain: its own blob counts, overridden by a mod or not
      {"data/enc.pak", blob(6)},   // encrypted: its `o` is no vault blob
      {"data/b.pak", "not hex"}};  // passed over
  const std::map<std::string, std::pair<std::string, std::string>> encrypted = {
      {"data/enc.pak", {blob(7), "key"}}};
  record_vault_refs(store_.verification, quor_, referenced, own_hashes, encrypted);
  EXPECT_EQ(load_vault_refs(store_.verification, "Quor"), refs_of({1, 2, 5}));

  // Each run replaces the record.
  record_vault_refs(store_.verification, quor_, std::vector<std::string>{blob(8)},
                    std::map<std::string, std::string>{}, std::set<std::string>{});
  EXPECT_EQ(load_vault_refs(store_.verification, "Quor"), refs_of({8}));

  // A directory without a UTF-8 folder name records nothing.
  const std::set<std::string> before = keys();
  for (const fs::path& nameless : {dir_ / "", dir_ / "Quor-\xFF"})
    record_vault_refs(store_.verification, nameless, std::vector<std::string>{blob(9)}, own_hashes,
                      encrypted);
  EXPECT_EQ(keys(), before);
}

TEST_F(VaultRefsTest, EveryChannelGivesItsGameDirectoryInOrder) {
  const app::ChannelArg beta{.path = "beta.qzc", .name = "Beta"};
  const std::vector<app::ChannelArg> channels = {beta, app::public_channel(), beta};
  EXPECT_EQ(all_channel_game_dirs(patcher_, channels),
            (std::vector<fs::path>{beta_, quor_, beta_}));
  EXPECT_TRUE(all_channel_game_dirs(patcher_, {}).empty());
}

// Two listed channels and one that is gone; every kind of key and vault entry.
TEST_F(VaultRefsTest, CollectionRemovesOnlyWhatNoListedChannelReferences) {
  save_vault_refs(store_.verification, "Quor", refs_of({1, 2}));
  save_vault_refs(store_.verification, "Quor-Beta", refs_of({3}));
  save_vault_refs(store_.verification, "Quor-Gone", refs_of({4}));
  const std::string not_utf8 = std::string(40, 'e') + "\xFF";
  for (const std::string& key :
       {blob(1), upper(blob(2)), blob(4), blob(5), upper(blob(6)), std::string("short"),
        std::string("0123456789"), not_utf8, std::string("catalog/mod"), blob(7).substr(1)})
    put_key(key);

  put_file(blob(1));
  put_file(upper(blob(2)));
  put_file(blob(4));                       // only the gone channel's
  put_file(blob(5));                       // nobody's
  put_file(upper(blob(6)));                // nobody's, upper case
  fs::create_directory(vault_ / blob(8));  // a directory, unreferenced
  fs::create_directory(vault_ / blob(3));  // a directory, referenced
  fs::create_symlink(vault_ / blob(5), vault_ / blob(9));
  ASSERT_EQ(::mkfifo((vault_ / blob(10)).c_str(), 0644), 0);
  put_file("readme.txt");
  put_file(blob(11).substr(1));
  put_file(std::string(39, 'a') + "g");

  collect({quor_, beta_});

  std::set<std::string> expected_keys = {
      "vault_refs:Quor", "vault_refs:Quor-Beta", blob(1),  upper(blob(2)),
      "short",           "0123456789",           not_utf8, "catalog/mod",
      blob(7).substr(1)};
  EXPECT_EQ(keys(), expected_keys);
  EXPECT_EQ(vault_names(),
            (std::set<std::string>{blob(1), upper(blob(2)), blob(8), blob(3), blob(9), blob(10),
                                   "readme.txt", blob(11).substr(1), std::string(39, 'a') + "g"}));
}

TEST_F(VaultRefsTest, CollectionIsCautious) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, VaultRefs>> records;
    std::vector<fs::path> dirs;
  };
  const std::vector<Case> cases = {
      {"a channel never patched", {{"Quor", refs_of({1})}}, {quor_, beta_}},
      {"every record empty", {{"Quor", {}}, {"Quor-Beta", {}}}, {quor_, beta_}},
      {"no channels", {{"Quor", refs_of({1})}}, {}},
      {"a directory without a name", {{"Quor", refs_of({1})}}, {quor_, dir_ / ""}},
      {"a name that is not UTF-8", {{"Quor", refs_of({1})}}, {quor_, dir_ / "Quor-\xFF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, refs] : c.records)
      save_vault_refs(store_.verification, name, refs);
    save_vault_refs(store_.verification, "Quor-Gone", refs_of({4}));
    put_key(blob(5));
    put_file(blob(5));
    const std::set<std::string> keys_before = keys();

    collect(c.dirs);
    EXPECT_EQ(keys(), keys_before);
    EXPECT_EQ(vault_names(), std::set<std::string>{blob(5)});

    for (const std::string& key : keys_before)
      ASSERT_TRUE(store_.verification.partition.remove(kv::bytes_of(key)));
  }
}

TEST_F(VaultRefsTest, ARecordGoesEvenWhenItsBlobCannotBeDeleted) {
  save_vault_refs(store_.verification, "Quor", refs_of({1}));
  put_key(blob(2));
  put_file(blob(2));
  put_file(blob(3));
  gamefiles::ScopedFileFault fault(gamefiles::FileOp::kUnlink, vault_ / blob(2), EACCES);
  collect({quor_});
  EXPECT_EQ(keys(), std::set<std::string>{"vault_refs:Quor"});
  EXPECT_EQ(vault_names(), std::set<std::string>{blob(2)});
  EXPECT_EQ(fault.hits(), 1u);
}

TEST_F(VaultRefsTest, RemovalsSpanManyBatches) {
  VaultRefs kept;
  for (int n = 0; n < 5000; ++n) {
    put_key(blob(n));
    if (n % 2 == 0)
      kept.insert(digest_of_name(blob(n)).value());
  }
  save_vault_refs(store_.verification, "Quor", kept);
  collect({quor_}, [] { return Clock::time_point(); });  // time stands still: no budget limit
  std::set<std::string> expected = {"vault_refs:Quor"};
  for (int n = 0; n < 5000; n += 2)
    expected.insert(blob(n));
  EXPECT_EQ(keys(), expected);
}

TEST_F(VaultRefsTest, TheBudgetEndsEachPhase) {
  save_vault_refs(store_.verification, "Quor", refs_of({1}));
  // Keys in store order: blob(2), blob(3), blob(4), "vault_refs:Quor".
  for (int n : {2, 3, 4}) {
    put_key(blob(n));
    put_file(blob(n));
  }

  // The first reading starts the collection; the budget is gone before the second key.
  collect({quor_}, clock_expiring_after(2));
  EXPECT_EQ(keys(), (std::set<std::string>{blob(3), blob(4), "vault_refs:Quor"}));
  EXPECT_EQ(vault_names(), (std::set<std::string>{blob(2), blob(3), blob(4)}))
      << "a sweep that ran out of time leaves the vault for the next run";

  // Time enough for the 3 keys and 3 vault entries, and for one deletion.
  collect({quor_}, clock_expiring_after(1 + 3 + 3 + 1));
  EXPECT_EQ(keys(), std::set<std::string>{"vault_refs:Quor"});
  EXPECT_EQ(vault_names().size(), 2u);

  collect({quor_});
  EXPECT_TRUE(vault_names().empty());
}

}  // namespace
}  // namespace qz::gamefiles

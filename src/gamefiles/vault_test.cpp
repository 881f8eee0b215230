#include "gamefiles/vault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/sealed_partition.h"
#include "base/kv_store.h"
#include "gamefiles/root_dir_testing.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::gamefiles {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 1> kPartitions = {"verification"};

class BlobsToRepairTest : public ::testing::Test {
 protected:
  BlobsToRepairTest() { fs::create_directories(vault_dir_); }

  // The stored record's plaintext; nullopt when there is none.
  std::optional<std::string> stored() {
    auto value = app::store_get_sealed(verification_, kv::bytes_of(kBlobsToRepairKey));
    if (!value || !*value)
      return std::nullopt;
    return std::string((*value)->begin(), (*value)->end());
  }

  // From now on the store refuses every write to the partition, by a trigger of SQLite's own.
  void refuse_writes() {
    const test::CommandOutput made =
        test::run_program({"sqlite3", (dir_ / "db" / "store.sqlite3").string(),
                           "CREATE TRIGGER refuse BEFORE INSERT ON verification "
                           "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"});
    ASSERT_EQ(made.status, 0);
  }

  TempDir dir_;
  fs::path vault_dir_ = dir_ / "Vault";
  kv::Store store_ = kv::Store::open(dir_ / "db", kPartitions).value();
  app::SealedPartition verification_{app::StoreKey(std::array<uint8_t, 32>{7}),
                                     store_.partition("verification").value()};
  const std::string a_ = std::string(40, 'a');
  const std::string b_ = std::string(40, 'b');
};

TEST_F(BlobsToRepairTest, NamesOutliveTheSetUntilRemovedAndTheLastTakesTheRecord) {
  {
    BlobsToRepair repair(verification_);
    EXPECT_FALSE(repair.contains(a_));
    ASSERT_TRUE(repair.add(b_));
    ASSERT_TRUE(repair.add(a_));
    ASSERT_TRUE(repair.add(a_));
    EXPECT_TRUE(repair.contains(a_));
  }
  EXPECT_EQ(stored(), a_ + "\n" + b_ + "\n");

  BlobsToRepair again(verification_);
  EXPECT_TRUE(again.contains(a_));
  EXPECT_TRUE(again.contains(b_));
  const std::vector<std::string> first = {a_, std::string(40, 'c')};
  again.remove(first);
  EXPECT_FALSE(again.contains(a_));
  EXPECT_EQ(stored(), b_ + "\n");
  EXPECT_FALSE(BlobsToRepair(verification_).contains(a_));
  const std::vector<std::string> last = {b_};
  again.remove(last);
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(BlobsToRepairTest, WhatCannotBeReadCountsForNothing) {
  struct Row {
    const char* name;
    std::string plaintext;  // stored sealed; empty: a value that does not open
    std::vector<std::string> kept;
  };
  const std::vector<Row> rows = {
      {"does not open", "", {}},
      {"unsafe names and empty lines pass over", "../x\n\n" + a_ + "\nb c\n" + b_, {a_, b_}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.plaintext.empty()) {
      ASSERT_TRUE(
          verification_.partition.put(kv::bytes_of(kBlobsToRepairKey), kv::bytes_of("not sealed")));
    } else {
      ASSERT_TRUE(app::store_put_sealed(verification_, kv::bytes_of(kBlobsToRepairKey),
                                        kv::bytes_of(row.plaintext)));
    }
    BlobsToRepair repair(verification_);
    EXPECT_FALSE(repair.contains("../x"));
    for (const std::string& name : {a_, b_})
      EXPECT_EQ(repair.contains(name), std::ranges::count(row.kept, name) == 1) << name;
  }
}

TEST_F(BlobsToRepairTest, ADamagedBlobIsRecordedBeforeItIsDeleted) {
  const RootDir vault = RootDir::open(vault_dir_).value();
  BlobsToRepair repair(verification_);

  test::write_file(vault_dir_ / a_, "damaged");
  ASSERT_TRUE(remove_damaged_blob(vault, repair, a_));
  EXPECT_FALSE(fs::exists(vault_dir_ / a_));
  EXPECT_TRUE(BlobsToRepair(verification_).contains(a_));

  // The deletion fails: the blob was recorded all the same.
  test::write_file(vault_dir_ / b_, "damaged");
  {
    ScopedFileFault busy(FileOp::kUnlink, vault_dir_ / b_, EBUSY);
    OsResult<void> removed = remove_damaged_blob(vault, repair, b_);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().code, EBUSY);
  }
  EXPECT_TRUE(fs::exists(vault_dir_ / b_));
  EXPECT_TRUE(BlobsToRepair(verification_).contains(b_));

  // The store refuses the record: nothing is deleted.
  const std::string c = std::string(40, 'c');
  test::write_file(vault_dir_ / c, "damaged");
  refuse_writes();
  OsResult<void> removed = remove_damaged_blob(vault, repair, c);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), OsError::without_code("local store: disk full"));
  EXPECT_TRUE(fs::exists(vault_dir_ / c));
  EXPECT_FALSE(repair.contains(c));
  EXPECT_FALSE(BlobsToRepair(verification_).contains(c));
}

}  // namespace
}  // namespace qz::gamefiles

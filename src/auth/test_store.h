// For the accounts' tests: the launcher's store in a base directory as the sqlite3 tool sees it,
// to look at what the partition "auth" holds and to make its writes or removals of one key fail.
//
//   test::AuthStoreFile file(dir.path());
//   file.refuse_writes(app::kAuthSessionKey);   // every put of "auth_session" now fails
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "app/local_store.h"
#include "testing/command.h"

namespace qz::test {

class AuthStoreFile {
 public:
  explicit AuthStoreFile(std::filesystem::path base_dir) : base_dir_(std::move(base_dir)) {}

  // What the sqlite3 tool prints for `sql` (its errors too), without the trailing newlines.
  std::string sqlite(const std::string& sql) const {
    const std::filesystem::path db =
        base_dir_ / app::kStoreDirName / app::kStoreDbDirName / "store.sqlite3";
    std::string out =
        output_of("sqlite3 " + shell_quote(db.string()) + " " + shell_quote(sql) + " 2>&1");
    while (!out.empty() && out.back() == '\n')
      out.pop_back();
    return out;
  }
  // The stored bytes under a key of "auth" in hex, "" when absent.
  std::string stored_hex(std::string_view key) const {
    return sqlite("SELECT hex(value) FROM auth WHERE key = " + blob(key));
  }
  // Until `allow_writes`, every write of `key` into "auth" fails with the message "<key> refused".
  void refuse_writes(std::string_view key) const { refuse(kWrites, key); }
  void allow_writes(std::string_view key) const { allow(kWrites, key); }
  // Until `allow_removals`, every removal of `key` from "auth" fails with "<key> refused".
  void refuse_removals(std::string_view key) const { refuse(kRemovals, key); }
  void allow_removals(std::string_view key) const { allow(kRemovals, key); }

 private:
  // What a trigger refuses: its name's prefix, the statement and the row it looks at.
  struct Refused {
    const char* prefix;
    const char* statement;
    const char* row;
  };
  static constexpr Refused kWrites = {"refuse_", "INSERT", "NEW"};
  static constexpr Refused kRemovals = {"refuse_removal_", "DELETE", "OLD"};

  void refuse(const Refused& what, std::string_view key) const {
    expect_silent(sqlite("CREATE TRIGGER " + trigger(what, key) + " BEFORE " + what.statement +
                         " ON auth WHEN " + what.row + ".key = " + blob(key) +
                         " BEGIN SELECT RAISE(ABORT, '" + std::string(key) + " refused'); END"));
  }
  void allow(const Refused& what, std::string_view key) const {
    expect_silent(sqlite("DROP TRIGGER " + trigger(what, key)));
  }
  static std::string blob(std::string_view key) {
    return "CAST('" + std::string(key) + "' AS BLOB)";
  }
  static std::string trigger(const Refused& what, std::string_view key) {
    return what.prefix + std::string(key);
  }
  static void expect_silent(const std::string& out) {
    if (!out.empty())
      throw std::runtime_error("sqlite3: " + out);
  }

  std::filesystem::path base_dir_;
};

}  // namespace qz::test

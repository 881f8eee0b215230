// Checks the on-disk format of sealed values with tools no one here wrote: the sqlite3
// command-line tool reads the stored bytes, and a Node script opens them with @noble/ciphers
// (tests/peers/sealed), deriving the key itself from the salt and the client id.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/local_store.h"
#include "base/hash.h"
#include "testing/command.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::app {
namespace {

namespace fs = std::filesystem;

bool on_path(const std::string& program) {
  return test::run_program({"sh", "-c", "command -v \"$0\" >/dev/null", program}).status == 0;
}

std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

TEST(SealedFormatPeerTest, NobleCiphersOpensAValueDumpedBySqlite3) {
  if (!on_path("npm") || !on_path("node"))
    GTEST_SKIP() << "npm or node is not installed: the sealed-value format is not cross-checked";
  ASSERT_TRUE(on_path("sqlite3")) << "the sqlite3 tool is missing (scripts/install-deps.sh)";

  const fs::path peer = fs::path(QZ_SOURCE_DIR) / "tests" / "peers" / "sealed";
  test::npm_ci_once(peer);

  TempDir base;
  const std::string plaintext = R"({"sub":"p-1","name":"Ada","username":"ada"})";
  {
    LocalStore store = open_local_store(base.path()).value();
    ASSERT_TRUE(
        store_put_sealed(store.auth, kv::bytes_of("auth_profile"), kv::bytes_of(plaintext)));
  }

  const fs::path db = base / kStoreDirName / kStoreDbDirName / "store.sqlite3";
  auto dump = [&](const std::string& sql) {
    test::CommandOutput dumped = test::run_program({"sqlite3", "-readonly", db.string(), sql});
    EXPECT_EQ(dumped.status, 0) << sql;
    return trim(dumped.out);
  };
  const std::string client_id =
      dump("SELECT hex(value) FROM telemetry WHERE key = CAST('client_uuid' AS BLOB)");
  const std::string sealed =
      dump("SELECT hex(value) FROM auth WHERE key = CAST('auth_profile' AS BLOB)");
  ASSERT_EQ(client_id.size(), 64u);
  ASSERT_EQ(sealed.size(), 2 * (plaintext.size() + 28));

  const std::string script = (peer / "open_sealed.mjs").string();
  test::CommandOutput opened =
      test::run_program({"node", script, QZ_STORE_SALT, client_id, sealed});
  ASSERT_EQ(opened.status, 0);
  EXPECT_EQ(opened.out, to_hex(kv::bytes_of(plaintext)));

  // The peer really checks the tag: one changed hex digit of the tag and it refuses.
  std::string tampered = sealed;
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  EXPECT_EQ(test::run_program({"node", script, QZ_STORE_SALT, client_id, tampered}).status, 1);
}

}  // namespace
}  // namespace qz::app

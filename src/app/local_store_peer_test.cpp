// Checks the on-disk format of sealed values with tools no one here wrote: the sqlite3
// command-line tool reads the stored bytes, and a Node script opens them with @noble/ciphers
// (tests/peers/sealed), deriving the key itself from the salt and the client id.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/local_store.h"
#include "base/hash.h"
#include "base/test_temp_dir.h"

extern char** environ;

namespace qz::app {
namespace {

namespace fs = std::filesystem;

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the program could not be started or was killed
  std::string out;
};

// Runs `argv` (found on PATH) without a shell and collects its standard output.
ProcessResult run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  ProcessResult result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    result.out.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int wait_status = 0;
  if (spawned == 0 && ::waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status))
    result.status = WEXITSTATUS(wait_status);
  return result;
}

bool on_path(const std::string& program) {
  return run({"sh", "-c", "command -v \"$0\" >/dev/null", program}).status == 0;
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
  if (!fs::exists(peer / "node_modules" / "@noble" / "ciphers" / "package.json")) {
    ProcessResult installed =
        run({"npm", "ci", "--prefix", peer.string(), "--no-audit", "--no-fund"});
    ASSERT_EQ(installed.status, 0) << "npm ci in " << peer << " failed";
  }

  TempDir base;
  const std::string plaintext = R"({"sub":"p-1","name":"Ada","username":"ada"})";
  {
    LocalStore store = open_local_store(base.path()).value();
    ASSERT_TRUE(
        store_put_sealed(store.auth, kv::bytes_of("auth_profile"), kv::bytes_of(plaintext)));
  }

  const fs::path db = base / kStoreDirName / kStoreDbDirName / "store.sqlite3";
  auto dump = [&](const std::string& sql) {
    ProcessResult dumped = run({"sqlite3", "-readonly", db.string(), sql});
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
  ProcessResult opened = run({"node", script, QZ_STORE_SALT, client_id, sealed});
  ASSERT_EQ(opened.status, 0);
  EXPECT_EQ(opened.out, to_hex(kv::bytes_of(plaintext)));

  // The peer really checks the tag: one changed hex digit of the tag and it refuses.
  std::string tampered = sealed;
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  EXPECT_EQ(run({"node", script, QZ_STORE_SALT, client_id, tampered}).status, 1);
}

}  // namespace
}  // namespace qz::app

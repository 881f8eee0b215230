// Sealed local store throughput: 4 threads doing 50,000 operations in all, each a sealed put
// followed by a sealed get of the same key (100-byte values, as a verification record), beside
// 50,000 plain inserts of values of the stored size through the sqlite3 tool in one transaction.
// Target: at least 20,000 sealed operations per second.
//
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_TESTS=OFF
//   cmake --build build/release --target qz_store_bench && build/release/bench/qz_store_bench
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/local_store.h"
#include "base/hash.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 4;
constexpr int kOperations = 50'000;
constexpr size_t kValueSize = 100;
constexpr double kTarget = 20'000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sealed put+get pairs from kThreads threads; gives the seconds taken, or a failure text.
qz::Result<double> sealed_ops(const fs::path& base) {
  auto store = qz::app::open_local_store(base);
  if (!store)
    return qz::fail(store.error());
  std::atomic<bool> go = false;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const qz::kv::Bytes value(kValueSize, static_cast<uint8_t>(t));
      while (!go.load())
        std::this_thread::yield();
      for (int i = 0; i < kOperations / kThreads / 2; ++i) {
        std::string key = fmt::format("game/data/{}/file{:06}.pak", t, i);
        auto put = qz::app::store_put_sealed(store->verification, qz::kv::bytes_of(key), value);
        auto got = qz::app::store_get_sealed(store->verification, qz::kv::bytes_of(key));
        if (!put || !got || *got != value) {
          failures[t] = !put ? put.error() : !got ? got.error() : "read back a different value";
          return;
        }
      }
    });
  }
  auto start = Clock::now();
  go = true;
  for (auto& thread : threads)
    thread.join();
  double seconds = seconds_since(start);
  for (const std::string& failure : failures) {
    if (!failure.empty())
      return qz::fail(failure);
  }
  return seconds;
}

// The same number of plain inserts through the sqlite3 tool, in one transaction.
qz::Result<double> sqlite3_inserts(const fs::path& dir) {
  const fs::path script = dir / "inserts.sql";
  {
    std::ofstream out(script);
    out << "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n"
           "CREATE TABLE bench (key BLOB PRIMARY KEY, value BLOB) WITHOUT ROWID;\nBEGIN;\n";
    const std::string value =
        qz::to_hex(std::vector<uint8_t>(kValueSize + qz::app::kSealedOverhead, 0xA5));
    for (int i = 0; i < kOperations; ++i) {
      std::string key = fmt::format("game/data/{}/file{:06}.pak", i % kThreads, i);
      out << "INSERT INTO bench VALUES (X'" << qz::to_hex(qz::kv::bytes_of(key)) << "', X'" << value
          << "');\n";
    }
    out << "COMMIT;\n";
  }
  const std::string db = (dir / "peer.sqlite3").string();
  char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>(db.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return qz::fail("the sqlite3 tool failed or is not installed");
  return seconds_since(start);
}

}  // namespace

int main() {
  qz::Result<double> sealed, peer;
  {
    const qz::TempDir dir;
    sealed = sealed_ops(dir / "launcher");
    peer = sqlite3_inserts(dir.path());
  }

  int status = 0;
  if (sealed) {
    double rate = kOperations / *sealed;
    fmt::print(
        "sealed store, {} threads: {} put+get operations in {:.3f} s = {:.0f} ops/s ({} the "
        "target of {:.0f})\n",
        kThreads, kOperations, *sealed, rate, rate >= kTarget ? "meets" : "BELOW", kTarget);
  } else {
    fmt::print("sealed store: {}\n", sealed.error());
    status = 1;
  }
  if (peer) {
    fmt::print("sqlite3 tool, one transaction: {} plain inserts in {:.3f} s = {:.0f} inserts/s\n",
               kOperations, *peer, kOperations / *peer);
  } else {
    fmt::print("sqlite3 tool: {}\n", peer.error());
    status = 1;
  }
  return status;
}

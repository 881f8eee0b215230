// The vault collection at the end of a patch run, over a large vault: 200,000 verification
// records (half of them of unreferenced blobs) and 100,000 vault files (half unreferenced), one
// channel whose record references the other halves. Beside the same removals by the peers that
// would do them without any reference set: `find Vault -maxdepth 1 -type f -name 'f*' -delete`
// (every unreferenced name starts with "f", so find needs no list) and one `sqlite3` transaction
// deleting the unreferenced keys by range, on an identical copy. Wall time of one collection,
// each round on fresh copies. Target: at most 2 times the peers' time, and within the
// collection's own two-second budget (everything unreferenced gone in one run).
//
//   vault_collect_bench [rounds]   (default 2)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/local_store.h"
#include "app/patcher_state.h"
#include "base/kv_store.h"
#include "gamefiles/vault_refs.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kKeys = 200'000;
constexpr int kFiles = 100'000;
constexpr double kTarget = 2.0;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Blob name `i`: referenced ones start with 0-e, unreferenced ones with f.
std::string name(int i, bool referenced) {
  return referenced ? fmt::format("{:x}{:039x}", i % 15, i) : fmt::format("f{:039x}", i);
}

// Fills `partition` with the records and `vault` with the files; gives the referenced set.
qz::gamefiles::VaultRefs fill(const qz::kv::Partition& partition, const fs::path& vault) {
  qz::gamefiles::VaultRefs refs;
  qz::kv::WriteBatch batch;
  const qz::kv::Bytes value(128, 0xA5);
  for (int i = 0; i < kKeys; ++i) {
    const bool referenced = i % 2 == 0;
    const std::string blob = name(i, referenced);
    batch.put(qz::kv::bytes_of(blob), value);
    if (referenced)
      qz::gamefiles::add_vault_ref(refs, blob);
    if (batch.size() == 10'000) {
      if (!partition.write(batch))
        std::exit(1);
      batch.clear();
    }
  }
  if (!partition.write(batch))
    std::exit(1);
  fs::create_directories(vault);
  for (int i = 0; i < kFiles; ++i)
    qz::test::write_file(vault / name(i, i % 2 == 0), "blob content");
  return refs;
}

size_t count_keys(const qz::kv::Partition& partition) {
  size_t n = 0;
  (void)partition.scan_keys([&](qz::kv::ByteView) {
    ++n;
    return true;
  });
  return n;
}

size_t count_files(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
}

struct Round {
  double ours = 0;
  double peers = 0;
  bool complete = false;
};

Round run_round() {
  Round round;
  qz::TempDir dir;

  // Ours: the launcher's store and vault.
  auto store = qz::app::open_local_store(dir / "ours");
  if (!store)
    std::exit(1);
  const qz::app::PatcherState patcher =
      qz::app::new_patcher_state(dir / "ours", dir / "ours", nullptr, *store);
  qz::gamefiles::VaultRefs refs = fill(store->verification.partition, patcher.vault_dir);
  qz::gamefiles::save_vault_refs(store->verification, "Quor", refs);

  // The peers' identical copy.
  constexpr std::string_view kPartitions[] = {"verification"};
  auto peer_store = qz::kv::Store::open(dir / "peer", kPartitions);
  if (!peer_store)
    std::exit(1);
  auto peer_partition = peer_store->partition("verification");
  if (!peer_partition)
    std::exit(1);
  fill(*peer_partition, dir / "peer" / "Vault");

  const std::vector<fs::path> dirs = {patcher.game_dir};
  auto start = Clock::now();
  qz::gamefiles::collect_vault_garbage(patcher, dirs);
  round.ours = seconds_since(start);
  round.complete = count_keys(store->verification.partition) == kKeys / 2 + 1 &&
                   count_files(patcher.vault_dir) == kFiles / 2;

  const std::string find = fmt::format("find {} -maxdepth 1 -type f -name 'f*' -delete",
                                       qz::test::shell_quote((dir / "peer" / "Vault").string()));
  const std::string sqlite = fmt::format(
      "sqlite3 {} \"BEGIN; DELETE FROM verification WHERE key >= X'66' AND key < X'67'; "
      "COMMIT;\"",
      qz::test::shell_quote((dir / "peer" / "store.sqlite3").string()));
  start = Clock::now();
  if (std::system(find.c_str()) != 0 || std::system(sqlite.c_str()) != 0)
    std::exit(1);
  round.peers = seconds_since(start);
  if (count_keys(*peer_partition) != kKeys / 2 || count_files(dir / "peer" / "Vault") != kFiles / 2)
    std::fprintf(stderr, "the peers removed something else\n");
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2;
  Round best{1e9, 1e9, true};
  for (int r = 0; r < rounds; ++r) {
    Round round = run_round();
    best.ours = std::min(best.ours, round.ours);
    best.peers = std::min(best.peers, round.peers);
    best.complete = best.complete && round.complete;
  }
  const double ratio = best.ours / best.peers;
  fmt::print("{} records and {} vault files, half of each unreferenced, best of {} rounds\n", kKeys,
             kFiles, rounds);
  fmt::print("collect_vault_garbage: {:.3f} s ({}); find -delete + one sqlite3 DELETE: {:.3f} s\n",
             best.ours, best.complete ? "everything unreferenced gone" : "INCOMPLETE", best.peers);
  fmt::print("ratio {:.2f} ({} the target of at most {:.1f}, {} the 2 s budget)\n", ratio,
             ratio <= kTarget ? "meets" : "MISSES", kTarget,
             best.complete && best.ours < 2.0 ? "within" : "OVER");
  return 0;
}

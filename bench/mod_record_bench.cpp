// The patch run's cached path for an unchanged mod archive, which every run after the first
// takes: the archive's SHA-1 (sha1_file_hex), its application record read from the sealed store,
// and a look at every blob the record names. The archive is 1 GiB: 512 sounds of nearly 2 MiB
// (the size limit of one mod file), applied once beforehand so that the record and blobs exist.
// Beside `sha1sum` of the same archive; both on a warm page cache, best of the rounds, wall time.
// Target: at most 1.1 times sha1sum's time.
//
//   mod_record_bench [rounds]   (default 5)
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "app/local_store.h"
#include "base/atomic_file.h"
#include "base/tar_writer.h"
#include "gamefiles/file_hash.h"
#include "gamefiles/root_dir.h"
#include "mods/application_record.h"
#include "mods/mod_apply.h"
#include "mods/test_media.h"
#include "testing/command.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kFiles = 512;
// Samples of one sound: 44 header bytes and 2 a sample make it just under 2 MiB.
constexpr size_t kSamples = (2 * 1024 * 1024 - 44) / 2;
constexpr double kTarget = 1.1;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

qz::Result<void> write_archive(const fs::path& target,
                               std::map<std::string, std::string>& manifest) {
  auto file = qz::AtomicFile::create(target);
  if (!file)
    return qz::fail(file.error());
  qz::tar::Writer writer(
      [&](std::span<const uint8_t> bytes) -> qz::Result<void> { return file->write(bytes); });
  for (size_t i = 0; i < kFiles; ++i) {
    const std::string path = fmt::format("sound/mod/{:04}.wav", i);
    manifest[path] = std::string(40, '0');
    if (auto added = writer.append_file(path, qz::test::make_wav(kSamples, static_cast<int>(i)));
        !added)
      return added;
  }
  if (auto finished = writer.finish(); !finished)
    return finished;
  return file->commit();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  qz::TempDir dir;
  const fs::path mods_dir = dir / "Mods";
  const fs::path vault = dir / "Vault";
  fs::create_directories(mods_dir);
  std::map<std::string, std::string> manifest;
  if (auto written = write_archive(mods_dir / "big.tar", manifest); !written) {
    fmt::print(stderr, "{}\n", written.error());
    return 1;
  }
  auto store = qz::app::open_local_store(dir.path());
  auto mods_root = qz::gamefiles::RootDir::open(mods_dir);
  if (!store || !mods_root) {
    fmt::print(stderr, "cannot open the store or the Mods folder\n");
    return 1;
  }
  const qz::mods::ManifestPathIndex index(manifest);

  // The first run: apply and record.
  auto archive_sha1 = qz::gamefiles::sha1_file_hex(*mods_root, "big.tar");
  auto fd = mods_root->open_read("big.tar");
  if (!archive_sha1 || !fd) {
    fmt::print(stderr, "cannot read the archive\n");
    return 1;
  }
  auto start = Clock::now();
  auto table = qz::mods::apply_mod_archive(std::move(*fd), index, vault);
  if (!table || table->size() != kFiles) {
    fmt::print(stderr, "apply: {}\n", table ? "wrong table" : table.error());
    return 1;
  }
  const double applied = seconds_since(start);
  if (auto stored = qz::mods::store_application_record(store->mods, *archive_sha1,
                                                       index.paths_digest(), *table);
      !stored) {
    fmt::print(stderr, "{}\n", stored.error());
    return 1;
  }

  const std::string sha1sum =
      fmt::format("sha1sum {} >/dev/null", qz::test::shell_quote((mods_dir / "big.tar").string()));
  double best_ours = 1e9, best_peer = 1e9;
  for (int r = 0; r < rounds; ++r) {
    start = Clock::now();
    auto hex = qz::gamefiles::sha1_file_hex(*mods_root, "big.tar");
    auto cached =
        hex ? qz::mods::read_application_record(store->mods, *hex, index.paths_digest(), vault)
            : std::nullopt;
    const double ours = seconds_since(start);
    if (!cached || cached->size() != kFiles) {
      fmt::print(stderr, "the record was not usable\n");
      return 1;
    }
    start = Clock::now();
    if (std::system(sha1sum.c_str()) != 0) {
      fmt::print(stderr, "sha1sum failed\n");
      return 1;
    }
    best_peer = std::min(best_peer, seconds_since(start));
    best_ours = std::min(best_ours, ours);
  }
  const double ratio = best_ours / best_peer;
  fmt::print("1 GiB archive of {} sounds; applying it the first time took {:.2f} s\n", kFiles,
             applied);
  fmt::print("cached path (SHA-1, record, {} blob looks): {:.3f} s; sha1sum: {:.3f} s\n", kFiles,
             best_ours, best_peer);
  fmt::print("ratio {:.2f} ({} the target of at most {:.1f})\n", ratio,
             ratio <= kTarget ? "meets" : "MISSES", kTarget);
  return 0;
}

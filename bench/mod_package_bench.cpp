// Packaging 500 edited textures of about 1 MiB each into a mod, in the command's two steps:
// the checks (check_package_files: map, rules, reading and the mod step's PNG sanitiser, which
// no peer does) timed on their own, and the writing (write_mod_package: reading, tar, flush and
// rename) beside `tar -cf x.tar -T list` followed by `sync x.tar`, which also ends with the
// archive on disk. Both on a warm page cache, best of the rounds, wall time. Target for the
// writing: at most 1.3 times the peer's time.
//
//   mod_package_bench [rounds]   (default 5)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/patcher_state.h"
#include "mods/mod_package.h"
#include "mods/test_media.h"
#include "peer_timing.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using qz::bench::Clock;
using qz::bench::seconds_since;

namespace {

constexpr size_t kFiles = 500;
constexpr size_t kDistinctImages = 20;
constexpr double kTarget = 1.3;

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  qz::TempDir dir;
  const fs::path game = dir / "Quor", mods = dir / "Mods", peer_dir = dir / "peer";
  fs::create_directories(mods);
  fs::create_directories(peer_dir);

  std::vector<std::vector<uint8_t>> images;
  for (uint32_t seed = 0; seed < kDistinctImages; ++seed)
    images.push_back(qz::test::make_noisy_png(556, 556, 6, seed));
  std::vector<std::string> selected;
  qz::app::FileHashMap hashes;
  size_t total = 0;
  std::string list;
  for (size_t i = 0; i < kFiles; ++i) {
    selected.push_back(fmt::format("data/ui/edited/texture{:03}.png", i));
    fs::create_directories((game / selected.back()).parent_path());
    const std::vector<uint8_t>& image = images[i % images.size()];
    qz::test::write_file(game / selected.back(), image);
    total += image.size();
    hashes[selected.back()] = std::string(40, '0');
    list += selected.back() + "\n";
  }
  qz::test::write_file(dir / "list", list);

  auto checks = [&]() -> double {
    const Clock::time_point start = Clock::now();
    auto checked = qz::mods::check_package_files(game, hashes, selected);
    if (!checked) {
      fmt::print(stderr, "checks: {}\n", checked.error());
      return -1;
    }
    return seconds_since(start);
  };
  auto writing = [&]() -> double {
    const Clock::time_point start = Clock::now();
    auto written = qz::mods::write_mod_package(game, mods, "bench", selected);
    if (!written) {
      fmt::print(stderr, "writing: {}\n", written.error());
      return -1;
    }
    return seconds_since(start);
  };
  const fs::path peer_archive = peer_dir / "x.tar";
  const std::string peer_command = fmt::format(
      "tar -C {} -cf {} -T {} && sync {}", qz::test::shell_quote(game.string()),
      qz::test::shell_quote(peer_archive.string()), qz::test::shell_quote((dir / "list").string()),
      qz::test::shell_quote(peer_archive.string()));
  auto peer = [&]() -> double {
    fs::remove(peer_archive);  // as ours, a new file each round
    const Clock::time_point start = Clock::now();
    const int status = std::system(peer_command.c_str());
    return status == 0 ? seconds_since(start) : -1;
  };

  writing();  // fills the page cache
  double best_checks = 1e9, best_writing = 1e9, best_peer = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const double c = checks(), w = writing(), p = peer();
    if (c < 0 || w < 0 || p < 0)
      return 1;
    best_checks = std::min(best_checks, c);
    best_writing = std::min(best_writing, w);
    best_peer = std::min(best_peer, p);
  }
  const double mib = static_cast<double>(total) / (1 << 20);
  fmt::print("packaging {} PNG files, {:.0f} MiB in all, best of {} rounds\n", kFiles, mib, rounds);
  fmt::print("  checks (check_package_files)   {:7.3f} s  {:6.0f} MiB/s\n", best_checks,
             mib / best_checks);
  fmt::print("  writing (write_mod_package)    {:7.3f} s  {:6.0f} MiB/s\n", best_writing,
             mib / best_writing);
  fmt::print("  tar -cf -T list && sync        {:7.3f} s  {:6.0f} MiB/s\n", best_peer,
             mib / best_peer);
  fmt::print("  writing ratio {:.2f} (target <= {:.1f}); whole packaging {:.3f} s\n",
             best_writing / best_peer, kTarget, best_checks + best_writing);
  return 0;
}

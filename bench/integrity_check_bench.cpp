// The integrity check over 200 MB of code files (the game, its shim, 14 libraries and 4 plugins in
// a subfolder, with a verified map of their hashes), beside `sha1sum` over the same files in the
// same run. The files are page-cached first; each figure is the best of the rounds, and
// sha1sum's time includes its start-up. The check also opens, locks and resolves every file and
// holds the directories, which sha1sum does not.
//
//   integrity_check_bench [rounds]   (default 5)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "launch/integrity_check.h"
#include "peer_timing.h"
#include "testing/command.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using qz::bench::Clock;
using qz::bench::seconds_since;

namespace {

constexpr size_t kTotal = 200'000'000;

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  qz::TempDir dir;
  const fs::path game = dir / "Quor";
  fs::create_directories(game / "plugins");
  // Sizes: the game 80 MB, the shim 20 MB, 14 libraries and 4 plugins sharing the rest.
  std::vector<std::pair<std::string, size_t>> files = {{"quor.dat", 80'000'000},
                                                       {"quor_shim.dll", 20'000'000}};
  for (int i = 0; i < 14; ++i)
    files.emplace_back(fmt::format("lib{:02}.dll", i), 6'000'000);
  for (int i = 0; i < 4; ++i)
    files.emplace_back(fmt::format("plugins\\p{}.asi", i), (kTotal - 100'000'000 - 84'000'000) / 4);
  std::mt19937_64 gen(7);
  std::vector<char> data;
  std::string names_for_sha1sum;
  for (const auto& [name, size] : files) {
    data.resize(size);
    for (size_t at = 0; at + 8 <= size; at += 8) {
      const uint64_t r = gen();
      std::memcpy(data.data() + at, &r, 8);
    }
    std::string disk = name;
    std::replace(disk.begin(), disk.end(), '\\', '/');
    std::ofstream(game / disk, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(size));
    names_for_sha1sum += ' ';
    names_for_sha1sum += qz::test::shell_quote(disk);
  }
  size_t total = 0;
  for (const auto& file : files)
    total += file.second;

  // The verified map, from sha1sum's own answers.
  const std::string command =
      fmt::format("cd {} && sha1sum --{}", qz::test::shell_quote(game.string()), names_for_sha1sum);
  const std::string listing = qz::test::output_of(command);
  qz::app::FileHashMap map;
  size_t at = 0;
  for (const auto& [name, size] : files) {
    map[name] = listing.substr(at, 40);
    at = listing.find('\n', at) + 1;
  }

  double best_ours = 1e9, best_sha1sum = 1e9;
  for (int r = -1; r < rounds; ++r) {  // round -1 fills the page cache
    Clock::time_point start = Clock::now();
    auto record = qz::launch::run_integrity_check(game, dir / "Vault", &map);
    const double ours = seconds_since(start);
    if (!record) {
      fmt::print(stderr, "{}\n", record.error());
      return 1;
    }
    if ((*record)->files.size() != files.size())
      return 1;
    record->reset();
    start = Clock::now();
    if (std::system((command + " >/dev/null").c_str()) != 0)
      return 1;
    const double theirs = seconds_since(start);
    if (r >= 0) {
      best_ours = std::min(best_ours, ours);
      best_sha1sum = std::min(best_sha1sum, theirs);
    }
  }
  const double mb = static_cast<double>(total) / 1e6;
  fmt::print("integrity check of {} code files, {:.0f} MB, best of {} rounds (page-cached)\n",
             files.size(), mb, rounds);
  fmt::print("{:<22} {:>10} {:>10}\n", "", "seconds", "MB/s");
  fmt::print("{:<22} {:>10.3f} {:>10.0f}\n", "run_integrity_check", best_ours, mb / best_ours);
  fmt::print("{:<22} {:>10.3f} {:>10.0f}\n", "sha1sum", best_sha1sum, mb / best_sha1sum);
  fmt::print("ours / sha1sum: {:.2f}x\n", best_ours / best_sha1sum);
  return 0;
}

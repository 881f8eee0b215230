// The cleaning of an unchanged game directory by remove_stale_files (what every patch run does
// after verification: list every directory, judge every file, delete nothing), beside
// `find <dir> -type f` listing the same tree. The tree: 50,000 files of a few bytes in 500
// directories of game-like paths, every one in the manifest; page-cached after a first pass.
// Each figure is the best of the rounds; find's includes its start-up.
//
//   stale_files_bench [rounds]   (default 5)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "gamefiles/file_tree.h"
#include "patch/cleaning.h"
#include "testing/command.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kDirs = 500;
constexpr size_t kFilesPerDir = 100;
constexpr const char* kTops[] = {"data/models", "data/maps", "data/ui", "script", "sound", "bin"};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  qz::TempDir temp;
  const fs::path game = temp / "game";
  std::map<std::string, std::string> expected;
  for (size_t d = 0; d < kDirs; ++d) {
    const std::string dir = fmt::format("{}/Group{:03}", kTops[d % std::size(kTops)], d);
    fs::create_directories(game / dir);
    for (size_t f = 0; f < kFilesPerDir; ++f) {
      const std::string rel = fmt::format("{}/File_{:03}.o{:02}", dir, f, f % 100);
      std::ofstream(game / rel) << f;
      expected.emplace(rel, "0123456789012345678901234567890123456789");
    }
  }
  const qz::patch::PathSet manifest = qz::patch::collect_path_set(expected);
  const size_t files = expected.size();

  const std::string find_command =
      fmt::format("find {} -type f >/dev/null", qz::test::shell_quote(game.string()));
  std::system(find_command.c_str());  // fills the caches
  double best_ours = 1e9, best_find = 1e9;
  for (int r = 0; r < rounds; ++r) {
    Clock::time_point start = Clock::now();
    qz::patch::remove_stale_files(game, manifest, /*reset=*/true, /*virtualize=*/false);
    best_ours = std::min(best_ours, seconds_since(start));
    start = Clock::now();
    if (std::system(find_command.c_str()) != 0)
      return 1;
    best_find = std::min(best_find, seconds_since(start));
  }
  if (qz::gamefiles::walk_files(game).size() != files) {
    fmt::print(stderr, "the cleaning deleted files of an unchanged tree\n");
    return 1;
  }
  fmt::print("cleaning an unchanged tree of {} files in {} directories, best of {} rounds\n", files,
             kDirs, rounds);
  fmt::print("{:<24} {:>10}\n", "remove_stale_files", fmt::format("{:.1f} ms", best_ours * 1e3));
  fmt::print("{:<24} {:>10}\n", "find -type f", fmt::format("{:.1f} ms", best_find * 1e3));
  fmt::print("ours / find: {:.2f}x\n", best_ours / best_find);
  return 0;
}

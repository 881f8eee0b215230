// The edited-files scan (scan_edited_files, the body of scan_edited_files_cmd's blocking task) of
// a game directory holding 2 GiB of moddable files: 2048 textures of 1 MiB in 32 folders, named
// by the last patch run's map, of which 1% were edited, plus 1% added files the map does not
// name. Beside `find DIR -type f -print0 | xargs -0 sha1sum`, which hashes every file once,
// as a player would check the folder by hand. Both on a warm page cache, best of the rounds,
// wall time. Target: at most 1.2 times the peer's time.
//
//   edited_files_bench [rounds]   (default 3)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/channel_arg.h"
#include "app/local_store.h"
#include "app/patcher_state.h"
#include "base/hash.h"
#include "mods/edited_files.h"
#include "testing/command.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kFiles = 2048;
constexpr size_t kFileSize = 1 << 20;
constexpr size_t kEdited = kFiles / 100;
constexpr size_t kAdded = kFiles / 100;
constexpr double kTarget = 1.2;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void write_bytes(const fs::path& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  qz::TempDir dir;
  auto store = qz::app::open_local_store(dir.path());
  if (!store) {
    fmt::print(stderr, "{}\n", store.error());
    return 1;
  }
  const qz::app::PatcherState patcher =
      qz::app::new_patcher_state(dir.path(), dir.path(), nullptr, *store);
  const qz::app::ChannelArg channel = qz::app::public_channel();
  const fs::path game = qz::app::channel_game_dir(patcher, channel);

  // The tree, and the map of the run that shipped it.
  std::mt19937_64 gen(7);
  std::vector<char> content(kFileSize);
  qz::app::FileHashMap hashes;
  for (size_t i = 0; i < kFiles + kAdded; ++i) {
    const std::string rel = fmt::format("data/ui/set{:02}/texture{:05}.png", i % 32, i);
    fs::create_directories((game / rel).parent_path());
    for (size_t at = 0; at < content.size(); at += 8) {
      const uint64_t word = gen();
      std::memcpy(content.data() + at, &word, 8);
    }
    write_bytes(game / rel, content);
    if (i >= kFiles)
      continue;                                                          // added by the player
    content[0] = static_cast<char>(content[0] + (i < kEdited ? 1 : 0));  // edited after the run
    hashes[rel] = qz::to_hex(
        qz::sha1(std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size())));
  }
  patcher.last_patched_dir->set(game);
  patcher.last_patched_hashes->set(
      std::make_shared<const qz::app::PatchedHashes>(1, std::move(hashes)));

  auto ours = [&]() -> double {
    const Clock::time_point start = Clock::now();
    auto edited = qz::mods::scan_edited_files(patcher, channel);
    const double took = seconds_since(start);
    if (!edited || edited->size() != kEdited + kAdded) {
      fmt::print(stderr, "scan: {}\n",
                 edited ? fmt::format("{} files", edited->size()) : edited.error());
      return -1;
    }
    return took;
  };
  const std::string peer_command =
      fmt::format("find {} -type f -print0 | xargs -0 sha1sum >/dev/null",
                  qz::test::shell_quote(game.string()));
  auto peer = [&]() -> double {
    const Clock::time_point start = Clock::now();
    const int status = std::system(peer_command.c_str());
    return status == 0 ? seconds_since(start) : -1;
  };

  ours();  // fills the page cache
  double best_ours = 1e9, best_peer = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const double o = ours(), p = peer();
    if (o < 0 || p < 0)
      return 1;
    best_ours = std::min(best_ours, o);
    best_peer = std::min(best_peer, p);
  }
  const double gib = static_cast<double>((kFiles + kAdded) * kFileSize) / (1 << 30);
  fmt::print("edited-files scan of {} files ({:.2f} GiB; {} edited, {} added), best of {} rounds\n",
             kFiles + kAdded, gib, kEdited, kAdded, rounds);
  fmt::print("  scan_edited_files           {:7.3f} s  {:6.0f} MiB/s\n", best_ours,
             gib * 1024 / best_ours);
  fmt::print("  find | xargs -0 sha1sum     {:7.3f} s  {:6.0f} MiB/s\n", best_peer,
             gib * 1024 / best_peer);
  fmt::print("  ratio {:.2f} (target <= {:.1f})\n", best_ours / best_peer, kTarget);
  return 0;
}

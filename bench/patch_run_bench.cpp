// A warm patch run over a 50,000-file game: the shipped run_patch, as `start_patch` runs it,
// against the content service's stand-in on 127.0.0.1, its manifest sealed by the manifest peer.
// The tree is verify_bench's warm tree (the same sizes, seed and paths: files of 64 to 4096 bytes
// under data/ui, every game file a hard link of its vault blob), so the first run finds everything
// in place and only hashes it once to record it; each later run is warm. Printed per warm run: the
// phase times the run's own check log recorded (g start, m manifest, o mods, v verification,
// c cleaning, d downloads, f installing, s map and references, t total) and the wall time, beside
// verify_bench's peer measured in the same run on the same tree: `find <vault> <game dir> -printf
// '%i %s %T@\n'`, the least a warm check of every file must do.
//
//   patch_run_bench [files (50000)] [warm runs (3)]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/local_store.h"
#include "app/patcher_state.h"
#include "base/hash.h"
#include "base/http_client.h"
#include "base/runtime.h"
#include "base/scrambled.h"
#include "framework/channel.h"
#include "patch/patch_run.h"
#include "patch/testing/page_recorder.h"
#include "patch/testing/peer_manifest.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The check log's lines by label.
std::map<char, std::string> check_log_figures(const fs::path& file) {
  std::map<char, std::string> out;
  std::istringstream lines(qz::test::read_file(file));
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 2 && line[1] == ' ')
      out[line[0]] = line.substr(2);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50'000;
  const int warm_runs = argc > 2 ? std::atoi(argv[2]) : 3;
  qz::TempDir dir;
  const fs::path served = dir / "served";
  const fs::path control = dir / "control";
  const fs::path base = dir / "base";
  const fs::path vault = base / "Vault";
  const fs::path game = base / "Quor";
  for (const fs::path& folder : {served / "manifests", control, vault, game})
    fs::create_directories(folder);

  // verify_bench's warm tree.
  std::mt19937_64 gen(42);
  qz::patch::testing::ManifestFiles manifest;
  std::vector<uint8_t> data;
  for (size_t i = 0; i < files; ++i) {
    const size_t size = static_cast<size_t>(std::uniform_int_distribution<int>(64, 4096)(gen));
    data.resize(size);
    for (size_t at = 0; at < size; at += 8) {
      const uint64_t r = gen();
      std::memcpy(data.data() + at, &r, std::min<size_t>(8, size - at));
    }
    const std::string blob = qz::to_hex(qz::sha1(data));
    std::ofstream(vault / blob, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
    const std::string path = fmt::format("data/ui/d{:03}/f{:06}.png", i / 500, i);
    fs::create_directories((game / path).parent_path());
    fs::create_hard_link(vault / blob, game / path);
    manifest[path] = blob;
  }
  qz::patch::testing::write_sealed_manifest(served / "manifests" / "manifest.qzc", 1, manifest);
  qz::test::TestContentService service(served, control);

  auto store = qz::app::open_local_store(base);
  if (!store) {
    fmt::print(stderr, "store: {}\n", store.error());
    return 1;
  }
  auto client = qz::http::Client::create();
  qz::app::PatcherState state = qz::app::new_patcher_state(
      base, base, std::make_shared<const qz::http::Client>(std::move(*client)), *store);
  state.manifest_base_url = qz::Scrambled::of(service.url("/manifests"));
  state.game_file_base_url = qz::Scrambled::of(service.url("/game"));
  state.single_file_base_url = qz::Scrambled::of(service.url("/single"));
  qz::Runtime runtime;

  auto run = [&]() -> bool {
    auto ran = qz::patch::run_patch(
        runtime, qz::app::public_channel(), std::nullopt, qz::app::clone_patcher_state(state),
        qz::framework::Channel(1, std::make_shared<qz::patch::PageRecorder>()), {},
        service.url("/web-api"));
    if (!ran)
      fmt::print(stderr, "run failed: {}\n", ran.error());
    return ran.has_value();
  };

  const Clock::time_point first = Clock::now();
  if (!run())
    return 1;
  fmt::print("{} files; first run (no records yet: every blob hashed once) {:.2f} s, hashed {}\n\n",
             files, seconds_since(first), check_log_figures(base / "check_log.txt")['h']);

  const std::string find = fmt::format("find '{}' '{}' -printf '%i %s %T@\\n' > /dev/null",
                                       vault.string(), game.string());
  fmt::print("{:<5} {:>5} {:>5} {:>5} {:>6} {:>5} {:>5} {:>5} {:>5} {:>6} {:>7} {:>7} {:>8}\n",
             "warm", "g", "m", "o", "v", "c", "d", "f", "s", "t", "hashed", "wall s", "find s");
  for (int i = 0; i < warm_runs; ++i) {
    Clock::time_point start = Clock::now();
    qz::test::output_of(find);
    const double find_s = seconds_since(start);
    start = Clock::now();
    if (!run())
      return 1;
    const double wall = seconds_since(start);
    auto f = check_log_figures(base / "check_log.txt");
    fmt::print(
        "{:<5} {:>5} {:>5} {:>5} {:>6} {:>5} {:>5} {:>5} {:>5} {:>6} {:>7} {:>7.2f} {:>8.2f}\n",
        i + 1, f['g'], f['m'], f['o'], f['v'], f['c'], f['d'], f['f'], f['s'], f['t'], f['h'], wall,
        find_s);
  }
  return 0;
}

// The bulk download of a patch run (download_files_bulk: 16 transfers at once, SHA-1 checked
// while the bytes stream, each blob flushed and renamed into the vault) beside `aria2c -j16`
// (each entry with checksum=sha-1=, which aria2 verifies after the download) and
// `curl --parallel --parallel-max 16` (no check), all fetching from a local nginx over HTTP/1.1
// into a fresh folder. Two sets: 2,000 files of 64 KiB to 8 MiB (sizes spread evenly on a log
// scale, a few GiB in all) and 20,000 files of 16 KiB. Each figure is the best of the rounds:
// wall time from the start to the last file in place (the peers' include their start-up), as
// files and MiB a second. The launcher's figure comes from the same call a patch run makes, with
// a reporter per file on a progress channel to a page that only keeps the messages.
//
//   bulk_download_bench [rounds] [large|small]   (default 1 round, both sets)
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/hash.h"
#include "base/runtime.h"
#include "framework/channel.h"
#include "patch/bulk_download.h"
#include "patch/progress_sink.h"
#include "patch/testing/page_recorder.h"
#include "testing/command.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Blob {
  std::string name;
  qz::Sha1Digest digest;
  uint64_t size;
};

struct Set {
  std::string label;
  std::vector<Blob> blobs;
  uint64_t bytes = 0;
};

// Writes `count` files of random bytes into `root`, named by their SHA-1.
Set make_set(const std::string& label,
             const fs::path& root,
             size_t count,
             const std::function<uint64_t(std::mt19937_64&)>& size_of) {
  Set set{label, {}, 0};
  std::mt19937_64 gen(count);
  std::vector<uint64_t> words;
  for (size_t i = 0; i < count; ++i) {
    uint64_t size = size_of(gen);
    words.resize((size + 7) / 8);
    for (uint64_t& w : words)
      w = gen();
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(words.data()), size);
    qz::Sha1Digest digest = qz::sha1(bytes);
    std::string name = qz::to_hex(digest);
    std::ofstream(root / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    set.blobs.push_back({name, digest, size});
    set.bytes += size;
  }
  return set;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every file there, with its right size: the figures count only complete runs.
bool all_there(const Set& set, const fs::path& out) {
  for (const Blob& blob : set.blobs) {
    std::error_code ec;
    if (fs::file_size(out / blob.name, ec) != blob.size || ec)
      return false;
  }
  return true;
}

double launcher_round(const Set& set, const std::string& base, const fs::path& out) {
  qz::Runtime runtime({.workers = 2, .blocking_threads = 2});
  auto sink = std::make_shared<qz::patch::ProgressSink>(
      qz::framework::Channel(1, std::make_shared<qz::patch::PageRecorder>()));
  std::vector<qz::patch::BulkEntry> entries;
  for (const Blob& blob : set.blobs)
    entries.push_back({.url = base + "/" + blob.name,
                       .name = blob.name,
                       .expected_sha1 = {blob.digest.begin(), blob.digest.end()},
                       .reporter = std::make_shared<qz::patch::DownloadReporter>(
                           sink, blob.name, "data/" + blob.name)});
  sink->emit_download_phase_start(entries.size());
  Clock::time_point start = Clock::now();
  auto results = qz::patch::download_files_bulk(runtime, std::move(entries), out,
                                                std::make_shared<std::atomic<bool>>(false));
  double took = seconds_since(start);
  if (!results) {
    fmt::print(stderr, "launcher: {}\n", results.error());
    return -1;
  }
  for (const qz::patch::BulkResult& r : *results)
    if (!r) {
      fmt::print(stderr, "launcher: {}\n", r.error().description);
      return -1;
    }
  return took;
}

double aria2_round(const Set& set,
                   const std::string& base,
                   const fs::path& out,
                   const fs::path& scratch) {
  const fs::path list = scratch / "aria2.txt";
  {
    std::ofstream in(list);
    for (const Blob& blob : set.blobs)
      in << base << "/" << blob.name << "\n  out=" << blob.name
         << "\n  checksum=sha-1=" << blob.name << "\n";
  }
  std::string command = fmt::format(
      "aria2c -q -j16 --file-allocation=none --console-log-level=error --summary-interval=0 "
      "-d {} -i {}",
      qz::test::shell_quote(out), qz::test::shell_quote(list));
  Clock::time_point start = Clock::now();
  int rc = std::system(command.c_str());
  double took = seconds_since(start);
  return rc == 0 ? took : -1;
}

double curl_round(const Set& set,
                  const std::string& base,
                  const fs::path& out,
                  const fs::path& scratch) {
  const fs::path config = scratch / "curl.txt";
  {
    std::ofstream in(config);
    for (const Blob& blob : set.blobs)
      in << "url = \"" << base << "/" << blob.name << "\"\noutput = \""
         << (out / blob.name).string() << "\"\n";
  }
  std::string command =
      fmt::format("curl -sS --no-progress-meter --fail --parallel --parallel-max 16 -K {}",
                  qz::test::shell_quote(config));
  Clock::time_point start = Clock::now();
  int rc = std::system(command.c_str());
  double took = seconds_since(start);
  return rc == 0 ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 1;
  const std::string only = argc > 2 ? argv[2] : "";
  qz::TempDir dir;
  const fs::path served = dir / "served";
  fs::create_directories(served / "large");
  fs::create_directories(served / "small");
  fmt::print("writing the files...\n");
  std::vector<Set> sets;
  sets.push_back(make_set("2,000 of 64 KiB-8 MiB", served / "large", only == "small" ? 0 : 2000,
                          [](auto& gen) {
                            std::uniform_real_distribution<double> exponent(
                                std::log(64.0 * 1024), std::log(8.0 * 1024 * 1024));
                            return static_cast<uint64_t>(std::exp(exponent(gen)));
                          }));
  sets.push_back(make_set("20,000 of 16 KiB", served / "small", only == "large" ? 0 : 20000,
                          [](auto&) { return uint64_t{16 * 1024}; }));
  fs::create_directories(dir / "nginx");
  qz::test::TestNginx nginx(served, dir / "nginx");
  const fs::path out = dir / "out";

  fmt::print("from nginx on 127.0.0.1 over HTTP/1.1, best of {} round(s); files/s and MiB/s\n",
             rounds);
  fmt::print("{:<24} {:>18} {:>18} {:>18} {:>9}\n", "set", "launcher", "aria2c -j16",
             "curl --parallel", "vs aria2");
  const std::string prefix[] = {"/large", "/small"};
  for (size_t s = 0; s < sets.size(); ++s) {
    const Set& set = sets[s];
    if (set.blobs.empty())
      continue;
    const std::string base = nginx.url(prefix[s]);
    double best[3] = {1e18, 1e18, 1e18};
    for (int r = 0; r < rounds; ++r) {
      for (int tool = 0; tool < 3; ++tool) {
        fs::remove_all(out);
        fs::create_directories(out);
        qz::test::run_command("sync");
        double took = tool == 0   ? launcher_round(set, base, out)
                      : tool == 1 ? aria2_round(set, base, out, dir.path())
                                  : curl_round(set, base, out, dir.path());
        if (took < 0 || !all_there(set, out)) {
          fmt::print(stderr, "round of tool {} failed\n", tool);
          return 1;
        }
        best[tool] = std::min(best[tool], took);
      }
    }
    auto figure = [&](double seconds) {
      return fmt::format("{:.0f} f/s {:.0f} MiB/s", set.blobs.size() / seconds,
                         set.bytes / (1024.0 * 1024.0) / seconds);
    };
    fmt::print("{:<24} {:>18} {:>18} {:>18} {:>8.2f}x\n", set.label, figure(best[0]),
               figure(best[1]), figure(best[2]), best[1] / best[0]);
  }
  fs::remove_all(out);
  return 0;
}

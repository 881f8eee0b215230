// Hashing of page-cached game files by sha1_file_hex (what verification and the edited-files
// scan run for every file), beside `sha1sum` over the same files and OpenSSL's own SHA-1 rate on
// one core (`openssl speed -bytes 1048576 sha1`, no file reading at all). Three sets: few large
// files, many 64 KiB files, many 4 KiB files. Each figure is the best of the rounds, in MiB/s of
// file content; sha1sum's time includes its start-up, once per set.
//
//   sha1_file_bench [rounds]   (default 3)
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

#include "gamefiles/file_hash.h"
#include "gamefiles/root_dir.h"
#include "testing/command.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct FileSet {
  const char* label;
  const char* prefix;
  size_t count;
  size_t size;
};

constexpr FileSet kSets[] = {
    {"4 x 64 MiB", "large_", 4, 64u << 20},
    {"2000 x 64 KiB", "mid_", 2000, 64u << 10},
    {"10000 x 4 KiB", "small_", 10000, 4u << 10},
};

std::vector<std::string> write_set(const fs::path& dir, const FileSet& set, std::mt19937_64& gen) {
  std::vector<std::string> names;
  std::vector<char> data(set.size);
  for (size_t i = 0; i < set.count; ++i) {
    for (size_t at = 0; at + 8 <= data.size(); at += 8) {
      uint64_t r = gen();
      std::memcpy(data.data() + at, &r, 8);
    }
    names.push_back(fmt::format("{}{:05}", set.prefix, i));
    std::ofstream(dir / names.back(), std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  return names;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds to hash every file once, or a negative number on failure.
double ours_round(const qz::gamefiles::RootDir& root, const std::vector<std::string>& names) {
  size_t sink = 0;
  Clock::time_point start = Clock::now();
  for (const std::string& name : names) {
    auto hex = qz::gamefiles::sha1_file_hex(root, name);
    if (!hex) {
      fmt::print(stderr, "{}: {}\n", name, hex.error().text);
      return -1;
    }
    sink += hex->size();
  }
  double took = seconds_since(start);
  return sink == names.size() * 40 ? took : -1;
}

double sha1sum_round(const fs::path& dir, const FileSet& set) {
  std::string command = fmt::format("cd {} && sha1sum -- {}* >/dev/null",
                                    qz::test::shell_quote(dir.string()), set.prefix);
  Clock::time_point start = Clock::now();
  int rc = std::system(command.c_str());
  double took = seconds_since(start);
  return rc == 0 ? took : -1;
}

// OpenSSL's SHA-1 rate on 1 MiB blocks in one process, in bytes per second, or 0.
double openssl_rate() {
  std::string out =
      qz::test::output_of("openssl speed -mr -bytes 1048576 -seconds 3 sha1 2>/dev/null");
  // Machine-readable result line: "+F:<n>:sha1:<bytes per second>".
  size_t line = out.find("+F:");
  if (line == std::string::npos)
    return 0;
  size_t colon = out.rfind(':', out.find('\n', line));
  return std::strtod(out.c_str() + colon + 1, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  qz::TempDir dir;
  auto root = qz::gamefiles::RootDir::open(dir.path());
  if (!root)
    return 1;
  std::mt19937_64 gen(42);
  std::vector<std::vector<std::string>> names;
  for (const FileSet& set : kSets)
    names.push_back(write_set(dir.path(), set, gen));

  const double openssl = openssl_rate() / (1024.0 * 1024.0);
  fmt::print(
      "SHA-1 of page-cached files, best of {} rounds; openssl speed (1 core, no I/O): "
      "{:.0f} MiB/s\n",
      rounds, openssl);
  fmt::print("{:<15} {:>12} {:>14} {:>16}\n", "set", "ours MiB/s", "sha1sum MiB/s",
             "ours / openssl");
  for (size_t s = 0; s < std::size(kSets); ++s) {
    const FileSet& set = kSets[s];
    const double mib = static_cast<double>(set.count * set.size) / (1024.0 * 1024.0);
    ours_round(*root, names[s]);  // fills the page cache
    double best_ours = 1e9, best_sha1sum = 1e9;
    for (int r = 0; r < rounds; ++r) {
      double o = ours_round(*root, names[s]);
      double t = sha1sum_round(dir.path(), set);
      if (o < 0 || t < 0)
        return 1;
      best_ours = std::min(best_ours, o);
      best_sha1sum = std::min(best_sha1sum, t);
    }
    fmt::print("{:<15} {:>12.0f} {:>14.0f} {:>15.0f}%\n", set.label, mib / best_ours,
               mib / best_sha1sum, openssl > 0 ? 100.0 * mib / best_ours / openssl : 0.0);
  }
  return 0;
}

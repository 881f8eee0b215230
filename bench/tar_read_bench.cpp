// Reading a mod-sized archive as the mod step does, every entry's content whole into memory,
// beside GNU tar extracting the same archive to standard output (`tar -xOf a.tar > /dev/null`).
// The archive is 1 GiB of 2 MiB files (the size limit of one mod file), written by our tar
// writer to a temporary directory; both readers run on a warm page cache. Each figure is the
// best of the rounds, wall time.
//
//   tar_read_bench [rounds]   (default 5)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/tar_reader.h"
#include "base/tar_writer.h"
#include "testing/command.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kFileBytes = 2 * 1024 * 1024;
constexpr size_t kFiles = 512;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

qz::Result<void> write_archive(const fs::path& target) {
  auto file = qz::AtomicFile::create(target);
  if (!file)
    return qz::fail(file.error());
  qz::tar::Writer writer([&](std::span<const uint8_t> bytes) { return file->write(bytes); });
  std::vector<uint8_t> content(kFileBytes);
  std::mt19937_64 random(1);
  for (size_t i = 0; i < kFiles; ++i) {
    for (size_t j = 0; j < content.size(); j += 8) {
      uint64_t r = random();
      std::memcpy(content.data() + j, &r, 8);
    }
    if (auto added = writer.append_file(fmt::format("data/textures/file{:04}.png", i), content);
        !added)
      return added;
  }
  if (auto finished = writer.finish(); !finished)
    return finished;
  return file->commit();
}

// Seconds to read every entry whole, or a negative number on failure.
double reader_round(const fs::path& archive) {
  Clock::time_point start = Clock::now();
  auto reader = qz::tar::Reader::open(archive);
  if (!reader)
    return -1;
  size_t entries = 0;
  for (;;) {
    auto entry = reader->next();
    if (!entry) {
      fmt::print(stderr, "{}\n", entry.error());
      return -1;
    }
    if (!*entry)
      break;
    auto content = reader->read_content();
    if (!content || content->size() != kFileBytes)
      return -1;
    ++entries;
  }
  double took = seconds_since(start);
  return entries == kFiles ? took : -1;
}

double gnu_tar_round(const fs::path& archive) {
  std::string command = "tar -xOf " + qz::test::shell_quote(archive) + " >/dev/null";
  Clock::time_point start = Clock::now();
  int rc = std::system(command.c_str());
  double took = seconds_since(start);
  return rc == 0 ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  qz::TempDir dir;
  fs::path archive = dir / "mods.tar";
  if (auto written = write_archive(archive); !written) {
    fmt::print(stderr, "{}\n", written.error());
    return 1;
  }
  // Warm the page cache for both.
  if (gnu_tar_round(archive) < 0 || reader_round(archive) < 0)
    return 1;

  double best_reader = 1e9, best_tar = 1e9;
  for (int r = 0; r < rounds; ++r) {
    double t = gnu_tar_round(archive);
    double o = reader_round(archive);
    if (t < 0 || o < 0)
      return 1;
    best_tar = std::min(best_tar, t);
    best_reader = std::min(best_reader, o);
  }
  const double gib = static_cast<double>(kFiles * kFileBytes) / (1 << 30);
  fmt::print("reading {} entries of 2 MiB ({:.0f} GiB), best of {} rounds\n", kFiles, gib, rounds);
  fmt::print("{:<28} {:>8} {:>10}\n", "", "seconds", "GiB/s");
  fmt::print("{:<28} {:>8.3f} {:>10.2f}\n", "tar reader, content whole", best_reader,
             gib / best_reader);
  fmt::print("{:<28} {:>8.3f} {:>10.2f}\n", "tar -xOf > /dev/null", best_tar, gib / best_tar);
  fmt::print("reader time / GNU tar time: {:.2f}\n", best_reader / best_tar);
  return 0;
}

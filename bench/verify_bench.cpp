// The verification phase of a patch run over a generated launcher tree (a real store, "Vault" and
// "Quor" with every game file a hard link of its blob), beside peer tools run on the same files:
//
//   cold   no records: every blob is hashed. Beside `find | xargs -0 -P<cores> -n200 sha1sum`,
//          and the two ceilings of the machine: the tree's read rate (`xargs -P<cores> cat`) and
//          min(cores, 8) x `openssl speed -bytes 1048576 sha1`. Page-cached, and as root also
//          after dropping the page cache (when the kernel lets us).
//   warm   the same phase over 50,000 unchanged files confirmed moments before (spot checks as
//          shipped), beside `find <vault> <game dir> -printf '%i %s %T@\n'`.
//
//   verify_bench [cold MiB (2048)] [warm files (50000)] [work dir (TMPDIR)]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/hash.h"
#include "patch/testing/phase_harness.h"
#include "patch/verification_phase.h"
#include "testing/command.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Expected = std::map<std::string, std::string>;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double time_shell(const std::string& command) {
  const auto start = Clock::now();
  qz::test::CommandOutput out = qz::test::run_command(command);
  const double took = seconds_since(start);
  if (out.status != 0)
    std::fprintf(stderr, "peer failed (%d): %s\n", out.status, command.c_str());
  return took;
}

// Writes `count` files of the sizes `size_of` draws into base/Vault under their blob names, each
// hard-linked into base/Quor at a moddable path; answers path -> blob.
template <typename SizeOf>
Expected generate(const fs::path& base,
                  std::string_view folder,
                  size_t count,
                  uint64_t max_total,
                  SizeOf size_of) {
  std::mt19937_64 gen(42);
  Expected expected;
  std::vector<uint8_t> data;
  uint64_t total = 0;
  for (size_t i = 0; i < count && total < max_total; ++i) {
    const size_t size = size_of(gen);
    data.resize(size);
    for (size_t at = 0; at < size; at += 8) {
      const uint64_t r = gen();
      std::memcpy(data.data() + at, &r, std::min<size_t>(8, size - at));
    }
    const std::string blob = qz::to_hex(qz::sha1(data));
    std::ofstream(base / "Vault" / blob, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
    const std::string path = fmt::format("data/ui/{}{:03}/f{:06}.png", folder, i / 500, i);
    fs::create_directories((base / "Quor" / path).parent_path());
    fs::create_hard_link(base / "Vault" / blob, base / "Quor" / path);
    expected[path] = blob;
    total += size;
  }
  return expected;
}

// A fresh launcher base over the same vault and game directory (symbolic links to them): a store
// without records.
fs::path fresh_base(const fs::path& work, const fs::path& tree, const std::string& name) {
  const fs::path base = work / name;
  fs::create_directories(base);
  fs::create_directory_symlink(tree / "Vault", base / "Vault");
  fs::create_directory_symlink(tree / "Quor", base / "Quor");
  return base;
}

struct PhaseFigure {
  double seconds;
  uint64_t hashed;
};

PhaseFigure run_phase(const fs::path& base, const Expected& expected) {
  qz::patch::testing::PhaseHarness harness(base);
  qz::patch::FileDecisions decisions;
  // The check log is written when the whole patch run ends, not by the phase: outside the time.
  qz::patch::CheckLog log(base);
  qz::patch::PatchRun run = harness.make_run(log, expected);
  const auto start = Clock::now();
  qz::Result<qz::patch::PhaseEnd> end = qz::patch::run_verification_phase(run, decisions);
  const double took = seconds_since(start);
  if (!end || !decisions.downloads.empty() || !decisions.install_list.empty())
    std::fprintf(stderr, "the phase did not find the tree whole: %s\n",
                 end ? "downloads or installs" : end.error().c_str());
  return {took, decisions.hashed};
}

double openssl_sha1_mib_per_s() {
  qz::test::CommandOutput out =
      qz::test::run_command("openssl speed -seconds 2 -bytes 1048576 sha1 2>/dev/null");
  std::istringstream in(out.out);
  double kbytes = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("sha1", 0) == 0) {
      std::istringstream fields(line);
      std::string name, figure;
      fields >> name >> figure;
      kbytes = std::atof(figure.c_str());  // "1234567.89k": thousands of bytes a second
    }
  }
  return kbytes * 1000 / (1 << 20);
}

bool drop_caches() {
  if (::geteuid() != 0)
    return false;
  ::sync();
  std::ofstream out("/proc/sys/vm/drop_caches");
  out << "3\n";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t cold_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const size_t warm_files = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50000;
  if (argc > 3)
    ::setenv("TMPDIR", argv[3], 1);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = qz::patch::verification_thread_count();
  qz::TempDir work;

  // Cold: a few thousand files of 64 KiB to 16 MiB (log-uniform), and small ones.
  const fs::path cold_tree = work / "cold";
  fs::create_directories(cold_tree / "Vault");
  fs::create_directories(cold_tree / "Quor");
  Expected cold = generate(cold_tree, "big", 4000, cold_mib << 20, [](std::mt19937_64& gen) {
    return static_cast<size_t>(std::exp(std::uniform_real_distribution<double>(
        std::log(64.0 * 1024), std::log(16.0 * 1024 * 1024))(gen)));
  });
  Expected small = generate(cold_tree, "small", 2000, UINT64_MAX, [](std::mt19937_64& gen) {
    return static_cast<size_t>(std::uniform_int_distribution<int>(1, 16 * 1024)(gen));
  });
  uint64_t cold_bytes = 0;
  for (const auto& entry : fs::directory_iterator(cold_tree / "Vault"))
    cold_bytes += entry.file_size();
  cold.merge(small);
  const size_t cold_count = cold.size();
  const double mib = static_cast<double>(cold_bytes) / (1 << 20);

  const std::string vault = (cold_tree / "Vault").string();
  const std::string xargs =
      fmt::format("find '{}' -type f -print0 | xargs -0 -P{} -n200 ", vault, cores);
  time_shell(xargs + "cat > /dev/null");  // into the page cache
  const double read_s = time_shell(xargs + "cat > /dev/null");
  const double sha1sum_s = time_shell(xargs + "sha1sum > /dev/null");
  const double openssl = openssl_sha1_mib_per_s();
  PhaseFigure ours = run_phase(fresh_base(work.path(), cold_tree, "cold1"), cold);

  const double ceiling = std::min(mib / read_s, std::min(cores, 8u) * openssl);
  fmt::print("cold, page-cached: {} blobs, {:.0f} MiB, {} threads ({} cores)\n", cold_count, mib,
             threads, cores);
  fmt::print("  verification phase  {:7.3f} s  {:7.0f} MiB/s  (hashed {} paths)\n", ours.seconds,
             mib / ours.seconds, ours.hashed);
  fmt::print("  xargs sha1sum       {:7.3f} s  {:7.0f} MiB/s  -> ours {:.2f}x the peer\n",
             sha1sum_s, mib / sha1sum_s, sha1sum_s / ours.seconds);
  fmt::print("  xargs cat (read)    {:7.3f} s  {:7.0f} MiB/s\n", read_s, mib / read_s);
  fmt::print("  openssl sha1        {:7.0f} MiB/s a core; min(cores, 8) x that = {:.0f} MiB/s\n",
             openssl, std::min(cores, 8u) * openssl);
  fmt::print("  -> ours {:.0f} % of the ceiling min(read, hashing) = {:.0f} MiB/s\n",
             100 * (mib / ours.seconds) / ceiling, ceiling);

  if (drop_caches()) {
    const double sha1sum_disk = time_shell(xargs + "sha1sum > /dev/null");
    drop_caches();
    const double read_disk = time_shell(xargs + "cat > /dev/null");
    drop_caches();
    PhaseFigure disk = run_phase(fresh_base(work.path(), cold_tree, "cold2"), cold);
    fmt::print("cold, from disk (caches dropped before each):\n");
    fmt::print("  verification phase  {:7.3f} s  {:7.0f} MiB/s\n", disk.seconds,
               mib / disk.seconds);
    fmt::print("  xargs sha1sum       {:7.3f} s  {:7.0f} MiB/s  -> ours {:.2f}x the peer\n",
               sha1sum_disk, mib / sha1sum_disk, sha1sum_disk / disk.seconds);
    fmt::print("  xargs cat (read)    {:7.3f} s  {:7.0f} MiB/s -> ours {:.0f} % of it\n", read_disk,
               mib / read_disk, 100 * read_disk / disk.seconds);
  } else {
    fmt::print(
        "cold, from disk: skipped (dropping the page cache needs root and a writable "
        "/proc/sys/vm/drop_caches)\n");
  }

  // Warm: many small unchanged files, confirmed by a first run.
  const fs::path warm_tree = work / "warm";
  fs::create_directories(warm_tree / "Vault");
  fs::create_directories(warm_tree / "Quor");
  const Expected warm = generate(warm_tree, "d", warm_files, UINT64_MAX, [](std::mt19937_64& gen) {
    return static_cast<size_t>(std::uniform_int_distribution<int>(64, 4096)(gen));
  });
  const fs::path warm_base = fresh_base(work.path(), warm_tree, "warm_base");
  const PhaseFigure first = run_phase(warm_base, warm);
  const std::string find =
      fmt::format("find '{}' '{}' -printf '%i %s %T@\\n' > /dev/null",
                  (warm_tree / "Vault").string(), (warm_tree / "Quor").string());
  time_shell(find);
  double find_s = 1e9;
  PhaseFigure best{1e9, 0};
  for (int round = 0; round < 3; ++round) {
    find_s = std::min(find_s, time_shell(find));
    PhaseFigure again = run_phase(warm_base, warm);
    if (again.seconds < best.seconds)
      best = again;
  }
  fmt::print("warm: {} unchanged files (first run {:.3f} s, hashed {}), best of 3\n", warm.size(),
             first.seconds, first.hashed);
  fmt::print("  verification phase  {:7.3f} s  (spot checks hashed {})\n", best.seconds,
             best.hashed);
  fmt::print("  find -printf        {:7.3f} s  -> ours {:.2f}x the peer's time\n", find_s,
             best.seconds / find_s);
  return 0;
}

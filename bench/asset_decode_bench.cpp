// Times decoding the whole embedded asset table in the launcher against the brotli command
// decoding the same stored files (written to a temporary folder; one `brotli -t` run a round,
// which decodes every file and discards the output).
//
//   asset_decode_bench [rounds]   (default 20)
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "config/asset_table.h"
#include "testing/command.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  if (rounds < 1)
    rounds = 1;
  const qz::config::AssetTable& table = qz::config::embedded_assets();

  size_t stored = 0, plain = 0;
  for (const auto& entry : table.entries()) {
    stored += entry.data.size();
    plain += table.get(entry.path).value_or("").size();
  }

  auto start = Clock::now();
  size_t sink = 0;
  for (int r = 0; r < rounds; ++r)
    for (const auto& entry : table.entries())
      sink += table.get(entry.path)->size();
  double in_process = ms_since(start) / rounds;

  qz::TempDir dir;
  std::string files;
  int n = 0;
  for (const auto& entry : table.entries()) {
    fs::path file = dir / fmt::format("{}.br", n++);
    std::ofstream(file, std::ios::binary).write(entry.data.data(), entry.data.size());
    files += " " + qz::test::shell_quote(file.string());
  }
  std::string command = "brotli -t" + files;
  start = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "brotli -t failed\n");
      return 1;
    }
  }
  double cli = ms_since(start) / rounds;

  fmt::print("asset table: {} entries, {} bytes stored as {}\n", table.entries().size(), plain,
             stored);
  fmt::print("decode whole table, in process : {:8.3f} ms/round ({} rounds, {} bytes)\n",
             in_process, rounds, sink / rounds);
  fmt::print("brotli -t on the same files    : {:8.3f} ms/round (one process per round)\n", cli);
  return 0;
}

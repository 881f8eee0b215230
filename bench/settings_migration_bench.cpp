// A game directory's first settings file, as the first settings command or launch builds it on
// the main thread: load_or_migrate_settings over a Wine prefix whose "system.reg" is 30 MB
// (generated: class sections with texts, numbers and hex lists running over several lines, the
// game's two keys near the end), beside `grep -c '^\['` counting the sections of the same two
// files. The migration includes reading both files, writing and flushing the new settings file;
// grep's figure includes starting the process. Both run on a warm page cache; figures are wall
// time, best and median of the rounds. grep's output is read through a pipe: with its output on
// /dev/null it would stop at the first match.
//
//   settings_migration_bench [rounds]   (default 20)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "game_settings/migration.h"
#include "platform/wine_registry.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kSystemBytes = 30'000'000;
constexpr size_t kUserBytes = 200'000;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A key path as a section header writes it.
std::string file_path(std::string_view path) {
  std::string out;
  for (char c : path)
    out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// One section as Wine writes it: a class with its server, and now and then a number and a hex
// list of a few lines.
void append_section(std::string& out, std::mt19937_64& random, size_t index) {
  out += fmt::format(
      "[Software\\\\Classes\\\\CLSID\\\\{{{:08X}-{:04X}-{:04X}-{:012X}}}\\\\InprocServer32] "
      "1797490380\n#time=1dd8df340eca446\n@=\"C:\\\\windows\\\\system32\\\\qz{:05}.dll\"\n"
      "\"ThreadingModel\"=\"Both\"\n",
      random() & 0xFFFFFFFF, random() & 0xFFFF, random() & 0xFFFF, random() & 0xFFFFFFFFFFFF,
      index % 100000);
  if (index % 3 == 0)
    out += fmt::format("\"Flags\"=dword:{:08x}\n", random() & 0xFFFFFFFF);
  if (index % 4 == 0) {
    out += "\"Data\"=hex:";
    for (int i = 0; i < 96; ++i) {
      out += fmt::format("{:02x}", random() & 0xFF);
      if (i < 95)
        out += i % 24 == 23 ? ",\\\n  " : ",";
    }
    out += "\n";
  }
  out += "\n";
}

// A registry file of about `bytes` bytes with the sections of `keys` after nine tenths of it
// and nearer the end still.
std::string registry_file(size_t bytes, const std::string& key_sections) {
  std::mt19937_64 random(7);
  std::string out =
      "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
  bool placed = false;
  for (size_t index = 0; out.size() < bytes; ++index) {
    if (!placed && out.size() > bytes / 100 * 99) {
      out += key_sections;
      placed = true;
    }
    append_section(out, random, index);
  }
  return out;
}

std::string game_sections(std::string_view key, uint32_t base) {
  return fmt::format(
      "[{0}] 1797490545\n#time=1dd8df3a3e4963a\n\"Screen Width\"=dword:{1:08x}\n"
      "\"Macro F5\"=\"Gr\\x00fc\\x00df!\"\n\"Xmog\"=dword:00000000\n\n"
      "[{0}\\\\setup] 1797490546\n\"Screen Height\"=dword:{2:08x}\n\"BGM\"=dword:00000000\n\n",
      file_path(key), base, base / 2);
}

// Milliseconds for `grep -c '^\[' files...`, its output read through a pipe (grep stops at the
// first match when its output is /dev/null), or a negative number when it fails or counts wrong.
double grep_round(const std::vector<std::string>& files, const std::string& expected) {
  std::vector<std::string> argv = {"grep", "-c", "^\\["};
  argv.insert(argv.end(), files.begin(), files.end());
  std::vector<char*> args;
  for (std::string& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, "grep", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  if (err != 0 || waitpid(pid, &status, 0) != pid)
    return -1;
  const double took = ms_since(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && output == expected ? took : -1;
}

// How many lines of `text` start with '['.
size_t sections_in(std::string_view text) {
  size_t count = text.starts_with('[') ? 1 : 0;
  for (size_t at = 0; (at = text.find("\n[", at)) != std::string_view::npos; ++at)
    ++count;
  return count;
}

// Milliseconds for one first migration of a fresh game directory, or a negative number when
// its result is not the expected one.
double migration_round(const fs::path& game_dir, const fs::path& prefix) {
  fs::remove_all(game_dir);
  const auto registry = qz::platform::wine_registry(prefix);
  const Clock::time_point start = Clock::now();
  const qz::game_settings::Settings settings = qz::game_settings::load_or_migrate_settings(
      game_dir, *registry, qz::game_settings::game_registry_keys());
  const double took = ms_since(start);
  const bool right = settings.game.screen_width == 3000 && settings.game.screen_height == 1500 &&
                     settings.game.bgm == 0 && fs::exists(game_dir / "Settings/settings.toml");
  return right ? took : -1;
}

// Milliseconds for the registry part alone (a probe: the four keys opened and listed as the
// migration does), or a negative number when a key is missing.
double registry_round(const fs::path& prefix) {
  const auto keys = qz::game_settings::game_registry_keys();
  const auto registry = qz::platform::wine_registry(prefix);
  const Clock::time_point start = Clock::now();
  size_t values = 0;
  for (const auto& [root, path] :
       {std::pair(qz::platform::RegistryRoot::kLocalMachine, keys.machine),
        std::pair(qz::platform::RegistryRoot::kCurrentUser, keys.user)}) {
    const auto key = registry->open_key(root, path);
    if (!key)
      return -1;
    values += key->values().size();
    const auto setup = key->open_subkey("setup");
    if (!setup)
      return -1;
    values += setup->values().size();
  }
  const double took = ms_since(start);
  return values == 10 ? took : -1;
}

struct Figures {
  double best;
  double median;
};

Figures figures(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times.front(), times[times.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  qz::TempDir dir;
  const fs::path prefix = dir / "prefix";
  fs::create_directories(prefix);
  const auto keys = qz::game_settings::game_registry_keys();
  const std::string system = registry_file(kSystemBytes, game_sections(keys.machine, 1000));
  const std::string user = registry_file(kUserBytes, game_sections(keys.user, 3000));
  qz::test::write_file(prefix / "system.reg", system);
  qz::test::write_file(prefix / "user.reg", user);
  const std::vector<std::string> files = {(prefix / "system.reg").string(),
                                          (prefix / "user.reg").string()};
  const fs::path game_dir = dir / "Quor";
  const std::string counts =
      fmt::format("{}:{}\n{}:{}\n", files[0], sections_in(system), files[1], sections_in(user));

  // Warm the page cache for both.
  if (grep_round(files, counts) < 0 || migration_round(game_dir, prefix) < 0) {
    fmt::print(stderr, "a warm-up round failed\n");
    return 1;
  }
  std::vector<double> ours, registry, grep;
  for (int r = 0; r < rounds; ++r) {
    const double g = grep_round(files, counts);
    const double o = migration_round(game_dir, prefix);
    const double p = registry_round(prefix);
    if (g < 0 || o < 0 || p < 0) {
      fmt::print(stderr, "round {} failed\n", r);
      return 1;
    }
    grep.push_back(g);
    ours.push_back(o);
    registry.push_back(p);
  }
  const Figures o = figures(ours), p = figures(registry), g = figures(grep);
  fmt::print("first migration: system.reg {:.1f} MB, user.reg {:.1f} MB, {} rounds\n",
             static_cast<double>(system.size()) / 1e6, static_cast<double>(user.size()) / 1e6,
             rounds);
  fmt::print("{:<34} {:>9} {:>11}\n", "", "best ms", "median ms");
  fmt::print("{:<34} {:>9.2f} {:>11.2f}\n", "load_or_migrate_settings", o.best, o.median);
  fmt::print("{:<34} {:>9.2f} {:>11.2f}\n", "  of it the registry keys (probe)", p.best, p.median);
  fmt::print("{:<34} {:>9.2f} {:>11.2f}\n", "grep -c '^\\[' system.reg user.reg", g.best, g.median);
  fmt::print("migration time / grep time (median): {:.2f}\n", o.median / g.median);
  return 0;
}

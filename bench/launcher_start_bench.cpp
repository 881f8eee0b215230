// Start-up time and memory of the shipped launcher, beside a bare WebKitGTK window. Run it on a
// display from a release build, for example: xvfb-run -a build/release/bench/launcher_start_bench
//
// Time: from just before the program is spawned until its page's first command. The launcher
// side is the shipped binary and its module (build/<dir>/quor-launcher, copied with its module
// into a temporary folder that becomes its base directory), started as a player starts it with
// QZ_START_MARK set, so that it marks on stderr the first command its real page sends once its
// code has loaded; the peer is bare_webview_window, whose one-line page from a custom scheme
// posts a message and prints "answered" when it has the answer. Memory: kSettleSeconds after
// that line, the resident (Rss) and proportional (Pss) memory of the program and every process
// below it (WebKit's web and network processes), from /proc/<pid>/smaps_rollup; then SIGTERM.
// Each side is started once to warm the caches and make the launcher's store, then kRounds
// times, alternating.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/child.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr int kSettleSeconds = 10;

struct Sample {
  double start_ms = 0;
  double rss_mb = 0;
  double pss_mb = 0;
  std::map<std::string, double> pss_by_process;
};

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "launcher_start_bench: %s\n", why.c_str());
  std::exit(1);
}

// The parent of each process, from /proc/<pid>/stat.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line))
      continue;
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
      continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent;
    if (rest >> state >> parent)
      out[std::stoi(name)] = parent;
  }
  return out;
}

// Rss and Pss of a process in MB, from smaps_rollup.
std::pair<double, double> memory_of(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  double rss = 0, pss = 0, kb;
  std::string unit;
  while (rollup >> key) {
    if ((key == "Rss:" || key == "Pss:") && rollup >> kb >> unit)
      (key == "Rss:" ? rss : pss) = kb / 1024;
    else
      rollup.ignore(1 << 20, '\n');
  }
  return {rss, pss};
}

// Adds the memory of `root` and every process below it to the sample.
void measure_tree(pid_t root, Sample& sample) {
  auto parent = parents();
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i)
    for (auto [pid, up] : parent)
      if (up == tree[i])
        tree.push_back(pid);
  for (pid_t pid : tree) {
    auto [rss, pss] = memory_of(pid);
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    sample.rss_mb += rss;
    sample.pss_mb += pss;
    sample.pss_by_process[name] += pss;
  }
}

// Starts `program`, waits for the line `mark` on its output or error, measures, then ends it.
Sample run_once(const std::vector<std::string>& argv, const std::string& mark) {
  auto started = Clock::now();
  auto child = qz::test::spawn(argv, /*with_stderr=*/true);
  if (!child)
    die("cannot start " + argv[0]);
  std::string said;
  for (;;) {
    std::optional<std::string> line = qz::test::read_line(child->out, std::chrono::seconds(60));
    if (!line)
      die(argv[0] + " did not have its first command (said: " + said + ")");
    if (*line == mark)
      break;
    said += *line + " | ";
  }
  Sample sample;
  sample.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
  measure_tree(child->pid, sample);
  kill(child->pid, SIGTERM);
  close(child->in);
  int status = 0;
  waitpid(child->pid, &status, 0);
  close(child->out);
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<double> field(const std::vector<Sample>& samples, double Sample::*member) {
  std::vector<double> values;
  for (const Sample& s : samples)
    values.push_back(s.*member);
  return values;
}

void report(const char* name, const std::vector<Sample>& samples) {
  std::vector<double> start = field(samples, &Sample::start_ms);
  double rss = median(field(samples, &Sample::rss_mb));
  double pss = median(field(samples, &Sample::pss_mb));
  std::map<std::string, std::vector<double>> by_process;
  for (const Sample& s : samples)
    for (const auto& [process, mb] : s.pss_by_process)
      by_process[process].push_back(mb);
  std::printf(
      "%-22s start to first answer %7.0f ms (min %.0f, max %.0f)   Rss %6.1f MB   Pss %6.1f MB\n",
      name, median(start), *std::min_element(start.begin(), start.end()),
      *std::max_element(start.begin(), start.end()), rss, pss);
  for (const auto& [process, mb] : by_process)
    std::printf("%-22s   Pss of %-20s %6.1f MB\n", "", process.c_str(), median(mb));
}

}  // namespace

int main() {
  // Both sides run in the same folders and settings: a private home, the test environment's
  // WebKit settings.
  auto temp = std::make_unique<qz::TempDir>();
  const fs::path dir = temp->path();
  fs::create_directories(dir / "app");
  fs::create_directories(dir / "home" / "run");
  fs::permissions(dir / "home" / "run", fs::perms::owner_all);
  fs::copy_file(QZ_LAUNCHER, dir / "app" / "quor-launcher");
  fs::copy_file(QZ_LAUNCHER_MODULE, dir / "app" / "quor-launcher-app.so");
  fs::path home = dir / "home";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  setenv("GDK_BACKEND", "x11", 0);
  setenv("NO_AT_BRIDGE", "1", 0);
  setenv("QZ_START_MARK", "1", 1);

  std::vector<std::string> launcher{(dir / "app" / "quor-launcher").string()};
  std::vector<std::string> bare{QZ_BARE_WINDOW};
  const std::string launcher_mark = "quor-launcher: start mark: first command";
  run_once(launcher, launcher_mark);
  run_once(bare, "answered");
  std::vector<Sample> launcher_samples, bare_samples;
  for (int round = 0; round < kRounds; ++round) {
    bare_samples.push_back(run_once(bare, "answered"));
    launcher_samples.push_back(run_once(launcher, launcher_mark));
  }
  temp.reset();

  std::printf(
      "Launcher start, %d rounds after one warm-up start each (medians). Time: from spawning "
      "the program until its page's first command (launcher: the shipped quor-launcher, its "
      "real page's first command as marked on stderr; bare window: its page's one message "
      "answered). Memory: %d s later, the program and its WebKit processes, from "
      "/proc/<pid>/smaps_rollup.\n",
      kRounds, kSettleSeconds);
  report("bare WebKitGTK window", bare_samples);
  report("launcher", launcher_samples);
  double bare_ms = median(field(bare_samples, &Sample::start_ms));
  double launcher_ms = median(field(launcher_samples, &Sample::start_ms));
  double bare_pss = median(field(bare_samples, &Sample::pss_mb));
  double launcher_pss = median(field(launcher_samples, &Sample::pss_mb));
  std::printf(
      "launcher / bare time: %.2fx (target at most 1.15x); Pss above bare: %+.1f MB "
      "(target at most +30 MB)\n",
      launcher_ms / bare_ms, launcher_pss - bare_pss);
  return 0;
}

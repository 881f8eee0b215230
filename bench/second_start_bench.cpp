// A second start of the shipped launcher (build/<dir>/quor-launcher, the binary players run), the
// whole process: it claims the single instance, finds it taken and hands its command line over.
// This program holds the instance as the running launcher does (the launcher's identifier, in a
// runtime folder of its own) and starts the launcher N times with a sign-in callback address.
// For each it measures from just before the spawn to the handler's call and to the start's exit
// 0. Beside it, the same for /bin/true: the cost of starting any process at all. Then hyperfine
// times the whole second start beside /bin/true, and the loader's own list (LD_DEBUG=libs) shows
// which libraries a second start initialises: none of the toolkit's.
//
//   qz_bench_second_start [RUNS]      (default 300)
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/process.h"
#include "platform/single_instance.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using qz::platform::SecondStart;
constexpr const char* kId = QZ_BUNDLE_IDENTIFIER;

// The handler's calls, as the bench waits for them.
struct Arrivals {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  Clock::time_point last;

  void arrived() {
    std::lock_guard lock(mu);
    ++count;
    last = Clock::now();
    cv.notify_all();
  }
  Clock::time_point wait_past(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return count > n; });
    return last;
  }
};

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void print_row(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
  double mean = 0;
  for (double x : v)
    mean += x / v.size();
  fmt::print("{:<48} {:>8.2f} {:>8.2f} {:>8.2f} {:>8.2f} {:>8.2f}\n", what, mean, at(0.5), at(0.9),
             at(0.99), v.back());
}

pid_t spawn(const std::vector<std::string>& argv) {
  auto pid = qz::platform::spawn_process({.argv = argv, .env = std::nullopt});
  if (!pid) {
    fmt::print(stderr, "cannot start {}: {}\n", argv[0], pid.error());
    std::exit(1);
  }
  return *pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The libraries the loader initialises for one second start (LD_DEBUG=libs), by file name.
std::vector<std::string> libraries_of_second_start(const std::string& launcher,
                                                   const std::string& dir) {
  const std::string log = dir + "/loader.log";
  auto status = qz::platform::run_process(
      {.argv = {"/bin/sh", "-c",
                fmt::format("LD_DEBUG=libs '{}' daziruda://callback 2>'{}'", launcher, log)},
       .env = std::nullopt});
  std::vector<std::string> libraries;
  if (!status || *status != 0)
    return libraries;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line))
    if (auto at = line.find("calling init: "); at != std::string::npos)
      libraries.push_back(std::filesystem::path(line.substr(at + 14)).filename().string());
  return libraries;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc >= 2 ? std::atoi(argv[1]) : 300;
  const std::string launcher = QZ_LAUNCHER;

  const qz::TempDir temp;
  const std::string dir = temp.path().string();
  // The launcher finds the instance in the runtime folder.
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  auto primary = qz::platform::claim_single_instance({.identifier = kId, .dir = dir}, {});
  if (!primary || *primary == nullptr) {
    fmt::print(stderr, "cannot become the primary: {}\n",
               primary ? "another instance runs" : primary.error());
    return 1;
  }
  Arrivals arrivals;
  (*primary)->serve();
  (*primary)->set_handler([&](SecondStart) { arrivals.arrived(); });

  std::vector<double> to_handler, to_exit, true_exit;
  for (int i = -10; i < runs; ++i) {  // the first ten warm the caches and are not counted
    const int seen = arrivals.count;
    const Clock::time_point start = Clock::now();
    pid_t pid = spawn({launcher, "daziruda://callback?code=1&state=2"});
    const Clock::time_point handled = arrivals.wait_past(seen);
    if (wait_exit(pid) != 0) {
      fmt::print(stderr, "a second start failed\n");
      return 1;
    }
    const Clock::time_point exited = Clock::now();
    if (i >= 0) {
      to_handler.push_back(ms(handled - start));
      to_exit.push_back(ms(exited - start));
    }
  }
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point start = Clock::now();
    wait_exit(spawn({"/bin/true"}));
    true_exit.push_back(ms(Clock::now() - start));
  }

  fmt::print("{} runs, milliseconds{:>25} {:>8} {:>8} {:>8} {:>8}\n", runs, "mean", "median", "p90",
             "p99", "max");
  print_row("quor-launcher second start: to handler called", to_handler);
  print_row("quor-launcher second start: to exit 0", to_exit);
  print_row("peer: /bin/true, spawn to exit", true_exit);
  std::fflush(stdout);

  fmt::print("\nhyperfine, the whole second start beside /bin/true:\n");
  std::fflush(stdout);
  const std::string results = dir + "/hyperfine.json";
  auto hyperfine = qz::platform::run_process(
      {.argv = {"hyperfine", "-N", "--warmup", "10", "--runs", std::to_string(runs),
                "--export-json", results, fmt::format("'{}' daziruda://callback?code=1", launcher),
                "/bin/true"},
       .env = std::nullopt});
  if (!hyperfine) {
    fmt::print("cannot run hyperfine: {}\n", hyperfine.error());
  } else {
    // hyperfine prints means; the medians are in its results.
    std::ifstream in(results);
    const nlohmann::json all = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (all.is_object() && all["results"].is_array() && all["results"].size() == 2) {
      const double second = all["results"][0].value("median", 0.0) * 1000;
      const double true_ms = all["results"][1].value("median", 0.0) * 1000;
      fmt::print("hyperfine medians: second start {:.2f} ms, /bin/true {:.2f} ms, {:.1f}x\n",
                 second, true_ms, true_ms > 0 ? second / true_ms : 0.0);
    }
  }

  const std::vector<std::string> libraries = libraries_of_second_start(launcher, dir);
  std::vector<std::string> toolkit;
  for (const std::string& name : libraries)
    for (const char* part : {"webkit", "gtk", "gdk", "soup", "javascriptcore", "quor-launcher-app"})
      if (name.find(part) != std::string::npos) {
        toolkit.push_back(name);
        break;
      }
  fmt::print("\nLD_DEBUG=libs: a second start initialises {} libraries ({}); of the toolkit: {}\n",
             libraries.size(), fmt::join(libraries, " "),
             toolkit.empty() ? std::string("none") : fmt::format("{}", fmt::join(toolkit, " ")));
  primary->reset();
  return 0;
}

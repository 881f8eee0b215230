// Time from a second start of the launcher to the running instance's handler: this program is
// the running instance and starts itself again (with "--second") as the second start, N times.
// For each it measures from just before the spawn to the handler's call, and to the second
// start's exit. Beside it, the same for /bin/true: the cost of starting any process at all.
// When hyperfine is on PATH it also times the whole second start with it.
//
//   qz_bench_second_start [RUNS]      (default 300)
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using qz::platform::SecondStart;
constexpr const char* kId = "com.quor.bench";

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
  fmt::print("{:<44} {:>8.2f} {:>8.2f} {:>8.2f} {:>8.2f} {:>8.2f}\n", what, mean, at(0.5), at(0.9),
             at(0.99), v.back());
}

int second_start(int argc, char** argv) {
  auto claim =
      qz::platform::claim_single_instance({.identifier = kId, .dir = ::getenv("QZ_BENCH_DIR")},
                                          qz::platform::current_start(argc, argv));
  return claim && *claim == nullptr ? 0 : 1;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--second") == 0)
    return second_start(argc, argv);
  const int runs = argc >= 2 ? std::atoi(argv[1]) : 300;

  const qz::TempDir temp;
  const std::string dir = temp.path().string();
  ::setenv("QZ_BENCH_DIR", dir.c_str(), 1);
  auto primary = qz::platform::claim_single_instance({.identifier = kId, .dir = dir}, {});
  if (!primary || *primary == nullptr) {
    fmt::print(stderr, "cannot become the primary: {}\n",
               primary ? "another instance runs" : primary.error());
    return 1;
  }
  Arrivals arrivals;
  (*primary)->serve([&](SecondStart) { arrivals.arrived(); });

  const std::string self = qz::platform::executable_path().value_or(argv[0]).string();
  std::vector<double> to_handler, to_exit, true_exit;
  for (int i = -10; i < runs; ++i) {  // the first ten warm the caches and are not counted
    const int seen = arrivals.count;
    const Clock::time_point start = Clock::now();
    pid_t pid = spawn({self, "--second", "daziruda://callback?code=1&state=2"});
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

  fmt::print("{} runs, milliseconds{:>21} {:>8} {:>8} {:>8} {:>8}\n", runs, "mean", "median", "p90",
             "p99", "max");
  print_row("second start: spawn to handler called", to_handler);
  print_row("second start: spawn to exit 0", to_exit);
  print_row("peer: /bin/true, spawn to exit", true_exit);
  std::fflush(stdout);

  fmt::print("\nhyperfine, the whole second start beside /bin/true:\n");
  std::fflush(stdout);
  auto hyperfine = qz::platform::run_process(
      {.argv = {"hyperfine", "-N", "--warmup", "10", "--runs", std::to_string(runs),
                fmt::format("'{}' --second daziruda://callback?code=1", self), "/bin/true"},
       .env = std::nullopt});
  if (!hyperfine)
    fmt::print("cannot run hyperfine: {}\n", hyperfine.error());
  primary->reset();
  return 0;
}

// Invoke round trip: sequential `get_busy_state` calls through the page bridge (isolated script
// world, permission check, dispatch, ordered delivery back) beside sequential posts to a bare
// page-world message handler that echoes each message, in the same window. Times are taken in
// C++ as each call arrives, so the gap between two arrivals is one full round trip. The two
// run in alternating blocks, so both see the same load on the machine.
#include <cstdio>
#include <mutex>

#include "bench_app.h"
#include "framework/gtk/testing/control_hook.h"

using namespace qz;
namespace testing = qz::framework::gtk::testing;
using Clock = std::chrono::steady_clock;

int main() {
  constexpr int kRounds = 20, kBlock = 50;  // 1,000 calls of each
  bench::BenchApp app = bench::start_app();
  std::mutex mu;
  std::vector<Clock::time_point> echoes;
  std::vector<double> invoke_gaps, echo_gaps;
  auto take_gaps = [](std::vector<Clock::time_point>& times, std::vector<double>& into) {
    for (size_t i = 1; i < times.size(); ++i) {
      into.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    }
    times.clear();
  };
  bench::drive(app, [&] {
    if (!testing::add_echo_handler(*app.app, "main", [&] {
          std::lock_guard lock(mu);
          echoes.push_back(Clock::now());
        })) {
      std::exit(1);
    }
    // One call more than measured: the first arrival starts the gaps.
    const std::string n = std::to_string(kBlock + 1);
    const std::string invokes =
        "for (let i = 0; i < " + n + "; i++) await qz.invoke('get_busy_state'); return true;";
    const std::string posts = "for (let i = 0; i < " + n +
                              "; i++) await webkit.messageHandlers.qzecho.postMessage('idle');"
                              "return true;";
    for (int round = -2; round < kRounds; ++round) {  // two rounds to warm up
      bench::page(app, invokes);
      bench::page(app, posts);
      std::lock_guard lock(app.log->mu), echo_lock(mu);
      if (round < 0) {
        app.log->busy_calls.clear();
        echoes.clear();
        continue;
      }
      take_gaps(app.log->busy_calls, invoke_gaps);
      take_gaps(echoes, echo_gaps);
    }
  });
  auto invoke = bench::spread(invoke_gaps), echo = bench::spread(echo_gaps);
  std::printf("invoke round trip, %zu sequential get_busy_state calls in blocks of %d\n",
              invoke_gaps.size(), kBlock);
  std::printf("  bridge invoke:      median %.3f ms   p99 %.3f ms\n", invoke.median_ms,
              invoke.p99_ms);
  std::printf("  bare handler echo:  median %.3f ms   p99 %.3f ms\n", echo.median_ms, echo.p99_ms);
  std::printf("  median ratio %.2fx (target: at most 2x)\n", invoke.median_ms / echo.median_ms);
  return 0;
}

/*
 * Starts an application, runs a benchmark's steps against its page and reduces timings to two
 * figures. Steps call page() on the driver thread while run() holds the calling thread. Failures
 * print to stderr and exit with status 1, so callers get no error to check. drive() leaves app and
 * temp null, so each BenchApp serves one drive().
 */
#include "bench_app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "framework/gtk/testing/control_hook.h"

namespace qz::bench {

using framework::gtk::WebviewApp;
namespace testing = framework::gtk::testing;

BenchApp start_app() {
  BenchApp bench;
  bench.temp = std::make_unique<TempDir>();
  bench.dir = bench.temp->path();
  bench.log = std::make_shared<testing::StandInLog>();
  auto app = WebviewApp::create(testing::stand_in_options(bench.dir, bench.log));
  if (!app) {
    std::fprintf(stderr, "cannot start: %s\n", app.error().c_str());
    std::exit(1);
  }
  bench.app = std::move(*app);
  return bench;
}

void drive(BenchApp& bench, const std::function<void()>& steps) {
  std::thread driver([&] {
    auto ready = testing::wait_until(*bench.app, "main", "return window.qzReady === true");
    if (!ready) {
      std::fprintf(stderr, "%s\n", ready.error().c_str());
      std::exit(1);
    }
    steps();
    bench.app->handle()->exit(0);
  });
  bench.app->run();
  driver.join();
  // The application goes before the directory it was started with.
  bench.app.reset();
  bench.temp.reset();
}

nlohmann::json page(BenchApp& bench, const std::string& body) {
  auto result =
      testing::eval(*bench.app, "main", body, testing::World::kPage, std::chrono::minutes(5));
  if (!result) {
    std::fprintf(stderr, "page script failed: %s\n", result.error().c_str());
    std::exit(1);
  }
  return *result;
}

Spread spread(std::vector<double> samples) {
  if (samples.empty())
    return {0, 0};
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    // Truncates to an index without interpolating: four samples give index 2 for the median and 3
    // for p99.
    return samples[std::min(samples.size() - 1, size_t(q * samples.size()))];
  };
  return {at(0.5), at(0.99)};
}

}  // namespace qz::bench

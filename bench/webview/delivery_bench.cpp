// Delivery to the page: progress-channel messages per second (a burst of 200,000 messages sent
// from a worker thread, counted by the page until the end mark), and event latency (the backend
// sends an event, the page's listener answers with an `ack` invoke; measured in C++ from the
// send to the ack's arrival, so each figure is a trip to the page and back).
#include <cstdio>
#include <thread>

#include "bench_app.h"

using namespace qz;

int main() {
  constexpr int kMessages = 200000;
  constexpr int kEvents = 1000;
  bench::BenchApp app = bench::start_app();
  double per_second = 0, burst_ms = 0;
  bench::Spread latency{};
  bench::drive(app, [&] {
    const std::string burst = R"(
      let count = 0;
      const channel = new qz.Channel(() => count++);
      const closed = new Promise((resolve) => (channel.onclose = resolve));
      const started = performance.now();
      await qz.invoke('stream', {count: )" +
                              std::to_string(kMessages) +
                              R"(, onProgress: channel});
      await closed;
      return {count, ms: performance.now() - started};)";
    bench::page(app, burst);  // warm-up
    nlohmann::json result = bench::page(app, burst);
    if (result["count"] != kMessages)
      std::exit(1);
    burst_ms = result["ms"].get<double>();
    per_second = kMessages / (burst_ms / 1000);

    bench::page(app, "await qz.listen('ping', () => qz.invoke('ack')); return true;");
    auto handle = app.app->handle();
    std::vector<double> samples;
    for (int i = 0; i < kEvents; ++i) {
      size_t before;
      {
        std::lock_guard lock(app.log->mu);
        before = app.log->acks.size();
      }
      auto sent = std::chrono::steady_clock::now();
      handle->emit("ping", i);
      for (bool heard = false; !heard; std::this_thread::yield()) {
        std::lock_guard lock(app.log->mu);
        if (app.log->acks.size() > before) {
          samples.push_back(
              std::chrono::duration<double, std::milli>(app.log->acks.back() - sent).count());
          heard = true;
        }
      }
    }
    latency = bench::spread(samples);
  });
  std::printf("progress channel: %d messages in %.0f ms: %.0f messages/s (target: 10,000/s)\n",
              kMessages, burst_ms, per_second);
  std::printf("event to page and back (%d events): median %.3f ms   p99 %.3f ms\n", kEvents,
              latency.median_ms, latency.p99_ms);
  return 0;
}

// Chat frames through the launcher's real path: the stand-in service's `ws` server floods one
// connection of `run_chat_socket` (TLS, the WebSocket client, `handle_site_frame`: parse, own-name
// and mention rules, counters, `chat_unread`) inside the WebKitGTK application, whose page listens
// to `chat_unread`; the page's listener is set up through the framework's test hook. Beside it, a
// Node `ws` client (bench/chat_frames_peer.mjs) takes the same flood from the same server doing
// JSON.parse and lower-casing. Both figures come from the same run, in rounds that alternate
// Node's connection and ours, each alone on the server; each figure is the best of its rounds.
// Run on a display, e.g.
//   xvfb-run -a build/bench/bench/chat_frames_bench [rounds]   (default 3)
// Target: the launcher at least half of Node's frames per second.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "base/runtime.h"
#include "framework/gtk/testing/control_hook.h"
#include "online/chat_frames.h"
#include "online/chat_socket.h"
#include "online/test_online_service.h"
#include "testing/child.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"
#include "webview/bench_app.h"

using namespace qz;
using Json = nlohmann::json;

namespace {

constexpr int kFrames = 100000;
constexpr int kPerChunk = 100;  // 99 lobby messages, then one private message

std::string frame_hex(const std::string& text) {
  std::string hex = fmt::format("81{:02x}", text.size());
  for (unsigned char c : text)
    hex += fmt::format("{:02x}", c);
  return hex;
}

// One chunk of the flood as raw server frames.
std::string chunk_hex() {
  std::string hex;
  for (int i = 0; i < kPerChunk - 1; ++i)
    hex += frame_hex(R"({"t":"msg","room":"lobby","name":"Echo","body":"Hello All"})");
  hex += frame_hex(R"({"t":"msg","room":"pm-x","name":"Delta","body":"Yo There"})");
  return hex;
}

// Node's frames per second on one flood, alone on the server; the connection is `id`.
double node_round(test::TestOnlineService& service, const test::TestCa& ca, int id) {
  test::PeerProcess node(
      {"node", (test::source_dir() / "bench/chat_frames_peer.mjs").string(),
       "wss://127.0.0.1:" + service.base().substr(service.base().rfind(':') + 1) +
           "/rest/chat/client?token=t",
       ca.ca_cert.string(), std::to_string(kFrames)});
  node.read_line();
  service.ws_send(
      {{"id", id}, {"raw", ""}, {"repeat", chunk_hex()}, {"times", kFrames / kPerChunk}});
  const Json result = Json::parse(node.read_line());
  return kFrames / (result["ms"].get<double>() / 1000);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  TempDir dir;
  test::TestCa ca = test::TestCa::create(dir.path());
  test::TestOnlineService service(ca, "unused");
  service.configure({{"tokens", {"t"}}});

  bench::BenchApp bench = bench::start_app();
  Runtime runtime;
  auto counts = std::make_shared<online::UnreadCounts>();
  double node_best = 0;
  double ours_best = 0;
  Json page_seen;
  bench::drive(bench, [&] {
    std::shared_ptr<framework::AppHandle> app = bench.app->handle();
    auto http = test::client_trusting_ca(ca);
    online::ChatSocketSettings settings{.web_api_base = service.base(),
                                        .socket = ws::ClientOptions{.extra_ca_file = ca.ca_cert},
                                        .runtime = &runtime,
                                        .guard = nullptr};
    online::ChatTextHandler on_text = [app, counts](std::vector<std::string>& own,
                                                    std::string text) {
      return online::handle_site_frame(*app, counts, own, std::move(text));
    };
    // Rounds alternate: Node's connection, then ours, each alone on the server.
    for (int round = 0; round < rounds; ++round) {
      node_best = std::max(node_best, node_round(service, ca, 2 * round));

      const int id = 2 * round + 1;
      counts->clear();
      bench::page(bench, R"(
        window.unread = {events: 0, last: null};
        if (!window.unreadListening) {
          window.unreadListening = true;
          await qz.listen('chat_unread', (e) => { unread.events++; unread.last = e.payload; });
        }
        return true;)");
      TaskHandle task = runtime.spawn_async([&]() -> boost::asio::awaitable<void> {
        co_await online::run_chat_socket(*app, "public", "t", counts,
                                         std::make_shared<WakeSignal>(), http, on_text, settings);
      });
      service.ws_wait({{"id", id}, {"messages", 1}});
      const auto started = std::chrono::steady_clock::now();
      service.ws_send(
          {{"id", id}, {"raw", ""}, {"repeat", chunk_hex()}, {"times", kFrames / kPerChunk}});
      while (counts->lobby.load() + counts->pm.load() < kFrames)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count();
      ours_best = std::max(ours_best, kFrames / (ms / 1000));
      auto done = framework::gtk::testing::wait_until(
          *bench.app, "main",
          fmt::format("return unread.last !== null && unread.last.lobby + unread.last.pm === {};",
                      kFrames));
      if (!done)
        std::fprintf(stderr, "the page never saw the last count: %s\n", done.error().c_str());
      page_seen = bench::page(bench, "return unread;");
      task.cancel();
      service.ws_wait({{"id", id}, {"closed", true}});
    }
  });
  std::printf("chat frames (%d msg frames, every %dth private); best of %d rounds, alternating\n",
              kFrames, kPerChunk, rounds);
  std::printf("  launcher (TLS, WebSocket client, handle_site_frame, chat_unread): %.0f frames/s\n",
              ours_best);
  std::printf("  node ws client (JSON.parse, toLowerCase):                        %.0f frames/s\n",
              node_best);
  std::printf("  ratio %.2f (target >= 0.5)\n", ours_best / node_best);
  std::printf(
      "  events reaching the page in the last round (listener set up through the test hook): "
      "%d of %d; last %s\n",
      page_seen["events"].get<int>(), kFrames, page_seen["last"].dump().c_str());
  return 0;
}

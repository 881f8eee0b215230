// Download throughput of the launcher's HTTP client against `curl -o /dev/null`: both fetch the
// same 200 MiB package from the local test server (tests/peers/web/https_server.mjs under Node,
// TLS with a CA made by `openssl`), over HTTP/2 and over HTTP/1.1. The client streams into a
// sink that only counts bytes, as curl writes to /dev/null. Each figure is the best of the
// rounds, in MiB/s, wall time from the request to the last byte (curl's includes its start-up).
//
//   http_download_bench [rounds]   (default 3)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/http_client.h"
#include "testing/command.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kPackageBytes = 200ull * 1024 * 1024;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double mib_per_s(double seconds) {
  return static_cast<double>(kPackageBytes) / (1024.0 * 1024.0) / seconds;
}

void write_package(const fs::path& file) {
  std::vector<char> block(1024 * 1024);
  std::mt19937_64 gen(42);
  std::ofstream out(file, std::ios::binary);
  for (uint64_t written = 0; written < kPackageBytes; written += block.size()) {
    for (size_t i = 0; i < block.size(); i += 8) {
      uint64_t r = gen();
      std::memcpy(block.data() + i, &r, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// Seconds for one download by the client, or a negative number on failure.
double client_round(const qz::http::Client& client, const std::string& url) {
  uint64_t received = 0;
  qz::http::Request request = qz::http::Request::get(url);
  request.on_chunk = [&](std::span<const uint8_t> chunk, std::optional<uint64_t>) {
    received += chunk.size();
    return qz::Result<void>{};
  };
  Clock::time_point start = Clock::now();
  auto response = client.send(request);
  double took = seconds_since(start);
  if (!response || response->status != 200 || received != kPackageBytes) {
    fmt::print(stderr, "client: {}\n", response ? "wrong answer" : response.error());
    return -1;
  }
  return took;
}

double curl_round(const fs::path& ca, const std::string& url, bool http1) {
  std::string command =
      fmt::format("curl -sS {} --cacert {} -o /dev/null {}", http1 ? "--http1.1" : "--http2",
                  qz::test::shell_quote(ca), qz::test::shell_quote(url));
  Clock::time_point start = Clock::now();
  int rc = std::system(command.c_str());
  double took = seconds_since(start);
  return rc == 0 ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  qz::TempDir dir;
  fs::create_directories(dir / "root");
  write_package(dir / "root/package.bin");
  qz::test::TestCa ca = qz::test::TestCa::create(dir.path());
  qz::test::TestWebServer server(dir / "root", ca);
  std::string url = server.https_url("/package.bin");
  auto client = qz::http::Client::create({.extra_ca_file = ca.ca_cert});
  if (!client) {
    fmt::print(stderr, "{}\n", client.error());
    return 1;
  }

  fmt::print("download of a {} MiB package from 127.0.0.1, best of {} rounds\n",
             kPackageBytes >> 20, rounds);
  fmt::print("{:<10} {:>14} {:>14} {:>8}\n", "protocol", "client MiB/s", "curl MiB/s", "ratio");
  // The client negotiates HTTP/2 over TLS; an HTTP/1.1-only server shows the other protocol.
  for (bool http1 : {false, true}) {
    std::optional<qz::test::TestWebServer> h1_server;
    std::string target = url;
    if (http1) {
      h1_server.emplace(dir / "root", ca, /*http1_only=*/true);
      target = h1_server->https_url("/package.bin");
    }
    double best_client = 1e9, best_curl = 1e9;
    for (int r = 0; r < rounds; ++r) {
      double c = curl_round(ca.ca_cert, target, http1);
      double o = client_round(*client, target);
      if (c < 0 || o < 0)
        return 1;
      best_curl = std::min(best_curl, c);
      best_client = std::min(best_client, o);
    }
    fmt::print("{:<10} {:>14.0f} {:>14.0f} {:>8.2f}\n", http1 ? "HTTP/1.1" : "HTTP/2",
               mib_per_s(best_client), mib_per_s(best_curl), best_curl / best_client);
  }
  return 0;
}

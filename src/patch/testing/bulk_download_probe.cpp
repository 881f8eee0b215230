// A child process for the bulk download's crash and resource tests: downloads the named blobs
// from `base_url` into `vault` and prints one line an entry, "ok" or the failure's description.
// It prints "running" before it starts, so a test can kill it mid-download. SIGXFSZ is ignored,
// so a file-size limit (prlimit --fsize) fails the write with "File too large" as a full disk
// would, instead of ending the process.
//
//   qz_bulk_download_probe <vault> <base_url> <blob>...
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/runtime.h"
#include "framework/channel.h"
#include "patch/bulk_download.h"
#include "patch/progress_sink.h"
#include "patch/testing/page_recorder.h"

namespace {

std::vector<uint8_t> digest_of(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(
        static_cast<uint8_t>(qz::hex_digit_value(hex[i]) * 16 + qz::hex_digit_value(hex[i + 1])));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <vault> <base_url> <blob>...\n", argv[0]);
    return 2;
  }
  ::signal(SIGXFSZ, SIG_IGN);
  auto sink = std::make_shared<qz::patch::ProgressSink>(
      qz::framework::Channel(1, std::make_shared<qz::patch::PageRecorder>()));
  std::vector<qz::patch::BulkEntry> entries;
  for (int i = 3; i < argc; ++i) {
    std::string blob = argv[i];
    entries.push_back(
        {.url = std::string(argv[2]) + "/" + blob,
         .name = blob,
         .expected_sha1 = digest_of(blob),
         .reporter = std::make_shared<qz::patch::DownloadReporter>(sink, blob, blob)});
  }
  sink->emit_download_phase_start(entries.size());
  std::printf("running\n");
  std::fflush(stdout);
  qz::Runtime runtime({.workers = 1, .blocking_threads = 1});
  auto results = qz::patch::download_files_bulk(runtime, std::move(entries), argv[1],
                                                std::make_shared<std::atomic<bool>>(false));
  if (!results) {
    std::printf("%s\n", results.error().c_str());
    return 1;
  }
  for (const qz::patch::BulkResult& result : *results)
    std::printf("%s\n", result ? "ok" : result.error().description.c_str());
  return 0;
}

// A test-only program that runs one patch run the way the launcher does (a real store in the base
// directory, the launcher's HTTP client) against a service given by address, and prints each
// progress message the page would get, one JSON text a line, then "ok" or "failed: " and the run's
// text. The crash tests kill it at chosen moments of the run and run it again.
//
//   qz_patch_driver <base_dir> <channel_path> <channel_name> <service_url> [reset|verify]
//                   [hold-verification-at=<n>]
//
// With hold-verification-at, the verification checks the manifest's first <n> files in full (every
// thread waits at the <n>th and later until all have arrived), then prints "holding verification"
// and stops there for good, for a test to kill it at that moment.
//
// The service's four bases are <service_url>/manifests, /skip-manifests, /game and /single, as the
// content service's stand-in (tests/peers/content/content_server.py) serves them.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/channel_arg.h"
#include "app/local_store.h"
#include "app/patcher_state.h"
#include "base/http_client.h"
#include "base/runtime.h"
#include "base/scrambled.h"
#include "framework/channel.h"
#include "patch/patch_run.h"
#include "patch/testing/verify_barrier.h"
#include "patch/verification_phase.h"
#include "patch/verify_worker_testing.h"

namespace {

// The page at the end of the channel: each message on its own line, at once.
class PrintingPage : public qz::framework::ChannelSink {
 public:
  void message(uint64_t, std::string json_text) override {
    std::printf("%s\n", json_text.c_str());
    std::fflush(stdout);
  }
  void end(uint64_t) override {}
};

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kHold = "hold-verification-at=";
  std::string_view mode;
  std::optional<size_t> hold_at;
  for (int i = 5; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kHold))
      hold_at = std::stoul(std::string(arg.substr(kHold.size())));
    else
      mode = arg;
  }
  if (argc < 5 || (mode != "" && mode != "reset" && mode != "verify")) {
    std::fprintf(stderr,
                 "usage: %s <base_dir> <channel_path> <channel_name> <service_url> "
                 "[reset|verify] [hold-verification-at=<n>]\n",
                 argv[0]);
    return 2;
  }
  const std::string base_dir = argv[1];
  const std::string service = argv[4];
  std::optional<qz::patch::ScopedVerifyFileHook> hold;
  if (hold_at) {
    hold.emplace(
        qz::patch::testing::VerifyBarrier(*hold_at, qz::patch::verification_thread_count(), [] {
          std::printf("holding verification\n");
          std::fflush(stdout);
          for (;;)
            ::pause();
        }));
  }
  auto store = qz::app::open_local_store(base_dir);
  if (!store) {
    std::printf("failed: %s\n", store.error().c_str());
    return 1;
  }
  auto client = qz::http::Client::create();
  if (!client) {
    std::printf("failed: %s\n", client.error().c_str());
    return 1;
  }
  qz::app::PatcherState state = qz::app::new_patcher_state(
      base_dir, base_dir, std::make_shared<const qz::http::Client>(std::move(*client)), *store);
  state.manifest_base_url = qz::Scrambled::of(service + "/manifests");
  state.skip_manifest_base_url = qz::Scrambled::of(service + "/skip-manifests");
  state.game_file_base_url = qz::Scrambled::of(service + "/game");
  state.single_file_base_url = qz::Scrambled::of(service + "/single");
  // As the launcher's setup step leaves them.
  std::error_code ignored;
  std::filesystem::create_directories(state.vault_dir, ignored);
  std::filesystem::create_directories(state.game_dir, ignored);
  const qz::app::ChannelArg channel{.path = argv[2], .name = argv[3]};

  qz::Runtime runtime;
  qz::Result<void> ran = qz::patch::run_patch(
      runtime, channel, std::nullopt, std::move(state),
      qz::framework::Channel(1, std::make_shared<PrintingPage>()),
      {.reset = mode == "reset", .full_verify = mode == "verify"}, service + "/web-api");
  if (!ran) {
    std::printf("failed: %s\n", ran.error().c_str());
    return 1;
  }
  std::printf("ok\n");
  return 0;
}

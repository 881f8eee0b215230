// For the verification phase's tests, probe and benchmark: a launcher's patch-run context over a
// base directory (its real store in PRIVATE_DATA_DO_NOT_SHARE, "Vault" and "Quor" beside it), a
// page recorder at the end of the progress channel, and a call that runs the phase over a map of
// expected hashes and writes the check log when it returns.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/local_store.h"
#include "app/patcher_state.h"
#include "base/runtime.h"
#include "patch/check_log.h"
#include "patch/file_decisions.h"
#include "patch/patch_run.h"
#include "patch/progress_sink.h"
#include "patch/testing/page_recorder.h"
#include "patch/verification_phase.h"

namespace qz::patch::testing {

struct PhaseHarness {
  explicit PhaseHarness(std::filesystem::path base_dir)
      : base(std::move(base_dir)),
        store([this] {
          Result<app::LocalStore> opened = app::open_local_store(base);
          if (!opened)
            throw std::runtime_error(opened.error());
          return std::move(*opened);
        }()),
        state(app::new_patcher_state(base, base, nullptr, store)) {
    std::filesystem::create_directories(state.vault_dir);
    std::filesystem::create_directories(state.game_dir);
  }

  // Runs the phase over `expected` (also the manifest's own hashes); `adjust` may change the
  // run's flags, manifest and token first.
  Result<PhaseEnd> verify(const std::map<std::string, std::string>& expected,
                          FileDecisions& decisions,
                          const std::function<void(PatchRun&)>& adjust = {}) {
    CheckLog log(base);
    PatchRun run = make_run(log, expected);
    if (adjust)
      adjust(run);
    return run_verification_phase(run, decisions);
  }

  // The run `verify` hands the phase, logging to `log` (written when it goes).
  PatchRun make_run(CheckLog& log, const std::map<std::string, std::string>& expected) {
    return PatchRun{.runtime = runtime,
                    .state = state,
                    .channel = app::ChannelArg{.path = "manifest.qzc", .name = "Public"},
                    .channels = std::nullopt,
                    .game_dir = state.game_dir,
                    .sink = sink,
                    .log = log,
                    .token = nullptr,
                    .manifest = {.version = 1, .own_hashes = expected, .encrypted_entries = {}},
                    .expected_hashes = expected};
  }

  std::filesystem::path base;
  app::LocalStore store;
  app::PatcherState state;
  Runtime runtime{Runtime::Options{.workers = 1, .blocking_threads = 1}};
  std::shared_ptr<PageRecorder> recorder = std::make_shared<PageRecorder>();
  std::shared_ptr<ProgressSink> sink =
      std::make_shared<ProgressSink>(framework::Channel(1, recorder));
};

}  // namespace qz::patch::testing

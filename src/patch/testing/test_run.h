// For the patch engine's tests of a run's later phases: a PatchRun over real parts. A real store
// in a temporary directory, the channels base directory beside it with its vault and game
// directory, the content service's stand-in serving "served/" (its four bases set in the state),
// a runtime, a page that records every progress message, and a check log that a test can close to
// read its file.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/channel_arg.h"
#include "app/core_test_fixture.h"
#include "app/local_store.h"
#include "app/patcher_state.h"
#include "base/hash.h"
#include "base/http_client.h"
#include "base/runtime.h"
#include "gamefiles/vfs_map.h"
#include "patch/check_log.h"
#include "patch/patch_run.h"
#include "patch/progress_sink.h"
#include "patch/testing/page_recorder.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::patch::testing {

namespace fs = std::filesystem;

// A virtual file map file read back by its byte format (gamefiles/vfs_map.h); nullopt when the
// file is missing or does not hold exactly one map.
inline std::optional<gamefiles::VfsMap> read_vfs_map_file(const fs::path& path) {
  const std::string data = test::read_file(path);
  size_t at = 0;
  bool ok = true;
  auto number = [&](size_t width) {
    uint64_t value = 0;
    if (data.size() - at < width) {
      ok = false;
      return value;
    }
    for (size_t i = 0; i < width; ++i)
      value |= uint64_t{static_cast<uint8_t>(data[at + i])} << (8 * i);
    at += width;
    return value;
  };
  auto text = [&] {
    const uint64_t n = number(8);
    if (!ok || data.size() - at < n) {
      ok = false;
      return std::string();
    }
    std::string out = data.substr(at, n);
    at += n;
    return out;
  };
  gamefiles::VfsMap map;
  map.root = text();
  const uint64_t count = number(8);
  for (uint64_t i = 0; ok && i < count; ++i) {
    std::string key = text();
    if (number(4) == 0) {
      map.entries.emplace(key, gamefiles::VfsPlain{text()});
    } else {
      std::string k = text();
      std::string o = text();
      map.entries.emplace(key, gamefiles::VfsEncrypted{k, o, text()});
    }
  }
  const uint64_t dev_skip = number(1);
  if (!ok || at != data.size() || dev_skip > 1)
    return std::nullopt;
  map.dev_skip = dev_skip == 1;
  return map;
}

inline std::string sha1_hex(std::string_view bytes) {
  return to_hex(sha1(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
}

class TestRunFixture : public ::testing::Test {
 protected:
  TestRunFixture() { fs::create_directories(state_.vault_dir); }

  // A run for `channel`, its game directory created; an earlier run of the test ends first.
  PatchRun& start_run(app::ChannelArg channel = app::public_channel()) {
    run_.reset();
    log_.emplace(state_.channels_base_dir);
    const fs::path game_dir = app::channel_game_dir(state_, channel);
    fs::create_directories(game_dir);
    run_.emplace(PatchRun{.runtime = runtime_,
                          .state = state_,
                          .channel = std::move(channel),
                          .channels = std::nullopt,
                          .game_dir = game_dir,
                          .sink = sink_,
                          .log = *log_,
                          .reset = false,
                          .full_verify = false,
                          .virtualize = false,
                          .token = nullptr,
                          .repair = false,
                          .manifest = {},
                          .expected_hashes = {}});
    return *run_;
  }

  // A blob served under "/game" and "/single"; answers its name.
  std::string serve(std::string_view bytes) {
    const std::string blob = sha1_hex(bytes);
    test::write_file(served_ / "game" / blob, bytes);
    test::write_file(served_ / "single" / blob, bytes);
    return blob;
  }

  // A blob put straight into the vault; answers its name.
  std::string in_vault(std::string_view bytes) {
    const std::string blob = sha1_hex(bytes);
    test::write_file(state_.vault_dir / blob, bytes);
    return blob;
  }

  // The progress messages sent since the last call, as JSON.
  std::vector<nlohmann::json> messages() {
    std::vector<nlohmann::json> out;
    for (const std::string& text : page_->take())
      out.push_back(nlohmann::json::parse(text));
    return out;
  }
  // The texts of the "status" messages among `sent`.
  static std::vector<std::string> statuses(const std::vector<nlohmann::json>& sent) {
    std::vector<std::string> out;
    for (const nlohmann::json& message : sent)
      if (message["event"] == "status")
        out.push_back(message["data"]);
    return out;
  }
  static size_t count_events(const std::vector<nlohmann::json>& sent, std::string_view event) {
    size_t n = 0;
    for (const nlohmann::json& message : sent)
      n += message["event"] == event;
    return n;
  }

  // Ends the check log (writing its file) and answers its lines with the times taken out: a
  // mark "g 0.25" reads "g", the header "@..." reads "@", the total "t ..." reads "t".
  std::vector<std::string> check_log_lines() {
    run_.reset();
    log_.reset();
    std::vector<std::string> lines;
    std::string text = test::read_file(state_.channels_base_dir / kCheckLogFileName);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      const bool timed = line.size() > 2 && line[1] == ' ' && line.find('.') != std::string::npos;
      if (line.starts_with("@"))
        line = "@";
      else if (timed)
        line = line.substr(0, 1);
      lines.push_back(line);
    }
    return lines;
  }

  TempDir dir_;
  fs::path served_ = dir_ / "served";
  fs::path control_ = dir_ / "control";
  fs::path base_ = [this] {
    fs::create_directories(dir_ / "base");
    return dir_ / "base";
  }();
  app::LocalStore store_ = app::testing::open_store(dir_ / "store");
  std::unique_ptr<test::TestContentService> service_ = [this] {
    for (const char* folder : {"game", "single", "skip-manifests"})
      fs::create_directories(served_ / folder);
    fs::create_directories(control_);
    return std::make_unique<test::TestContentService>(served_, control_);
  }();
  // The service's four bases point at the stand-in.
  app::PatcherState state_ = [this] {
    app::PatcherState state = app::new_patcher_state(base_, base_, nullptr, store_);
    state.http = std::make_shared<http::Client>(
        http::Client::create({.low_speed_time = std::chrono::seconds(2)}).value());
    state.manifest_base_url = Scrambled::of(service_->url("/manifests"));
    state.skip_manifest_base_url = Scrambled::of(service_->url("/skip-manifests"));
    state.game_file_base_url = Scrambled::of(service_->url("/game"));
    state.single_file_base_url = Scrambled::of(service_->url("/single"));
    return state;
  }();
  std::shared_ptr<PageRecorder> page_ = std::make_shared<PageRecorder>();
  std::shared_ptr<ProgressSink> sink_ =
      std::make_shared<ProgressSink>(framework::Channel(1, page_));
  Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
  std::optional<CheckLog> log_;
  std::optional<PatchRun> run_;
};

}  // namespace qz::patch::testing

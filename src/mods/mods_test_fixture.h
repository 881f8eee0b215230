// For the mods' tests: folders as maps of their files, the busy events a test has not looked at
// yet, and two fixtures over the core without windows (app/core_test_fixture.h) with the mods'
// commands registered: `ModsServerTest`, whose web API is the stand-in web server
// (tests/peers/web/https_server.mjs) with both HTTP clients of the launcher trusting the test CA,
// and `GameEditsTest`, for the scan and the packaging of the player's edits, with no server.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/core_test_fixture.h"
#include "auth/auth_state.h"
#include "base/hash.h"
#include "base/http_client.h"
#include "base/tar_writer.h"
#include "mods/mods_commands.h"
#include "testing/files.h"
#include "testing/peers.h"

namespace qz::mods::testing {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// A tar archive of the given files, made by the launcher's own tar writer.
inline Bytes tar_archive_of(const std::vector<std::pair<std::string, std::string>>& files) {
  Bytes out;
  tar::Writer writer([&](std::span<const uint8_t> chunk) -> Result<void> {
    out.insert(out.end(), chunk.begin(), chunk.end());
    return {};
  });
  for (const auto& [path, content] : files)
    EXPECT_TRUE(writer.append_file(
        path, std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size())));
  EXPECT_TRUE(writer.finish());
  return out;
}

inline std::string sha256_hex(std::span<const uint8_t> bytes) {
  return to_hex(sha256(bytes));
}

inline std::string sha1_hex(std::string_view text) {
  return to_hex(sha1(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
}

// A folder's entries by name: a regular file's content, "<fifo>" for a FIFO, "<dir>" for a
// directory.
using Files = std::map<std::string, std::string>;

// The entries of `dir` (not below it).
inline Files contents(const fs::path& dir) {
  Files out;
  for (const auto& file : fs::directory_iterator(dir)) {
    std::string name = file.path().filename().string();
    if (file.is_fifo()) {
      out[name] = "<fifo>";
    } else if (file.is_directory()) {
      out[name] = "<dir>";
    } else {
      auto bytes = test::read_file_bytes(file.path());
      out[name] = std::string(bytes.begin(), bytes.end());
    }
  }
  return out;
}

// Makes `dir` hold exactly `files` (names may hold '/': their folders are made too).
inline void make_files(const fs::path& dir, const Files& files) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& [name, content] : files) {
    fs::create_directories((dir / name).parent_path());
    if (content == "<fifo>")
      ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
    else if (content == "<dir>")
      fs::create_directory(dir / name);
    else
      test::write_file(dir / name, content);
  }
}

// The payloads of "busy_state_changed" that the test has not taken yet.
class BusyEvents {
 public:
  std::vector<nlohmann::json> take(const framework::TestApp& app) {
    std::vector<nlohmann::json> all = app::testing::payloads(app, "busy_state_changed");
    std::vector<nlohmann::json> fresh(all.begin() + static_cast<ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

 private:
  size_t seen_ = 0;
};

class ModsServerTest : public app::testing::CoreFixture {
 protected:
  static void SetUpTestSuite() {
    peers_dir_ = new TempDir();
    ca_ = new test::TestCa(test::TestCa::create(peers_dir_->path()));
    fs::create_directories(root() / "rest");
    server_ = new test::TestWebServer(root(), *ca_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete ca_;
    delete peers_dir_;
  }

  ModsServerTest()
      : CoreFixture([](framework::AppHandle& on, app::LocalStore store, app::PatcherState patcher) {
          app::testing::manage_core_states(on, std::move(store), std::move(patcher));
          on.states().manage(auth::AuthState{});
        }) {
    register_mods_commands(table, web_api_base());
    managed<auth::AuthState>().http = client();
    managed<app::PatcherState>().http = client();
  }

  static fs::path root() { return peers_dir_->path() / "root"; }
  static std::string web_api_base() { return server_->https_url(""); }
  static std::string url(const std::string& path) { return server_->https_url(path); }
  static const test::TestCa& ca() { return *ca_; }

  static std::shared_ptr<const http::Client> client(http::ClientOptions options = {}) {
    options.extra_ca_file = ca_->ca_cert;
    auto made = http::Client::create(std::move(options));
    EXPECT_TRUE(made) << made.error();
    return std::make_shared<const http::Client>(std::move(*made));
  }

  // Serves `catalog` (a JSON text) at "rest/mods".
  static void serve_catalog(std::string_view catalog) {
    test::write_file(root() / "rest/mods", catalog);
  }
  // Serves `bytes` at "/archives/{name}" and answers that address.
  static std::string serve_archive(const std::string& name, std::span<const uint8_t> bytes) {
    fs::create_directories(root() / "archives");
    test::write_file(root() / "archives" / name, bytes);
    return url("/archives/" + name);
  }

  // How many TLS connections the server has accepted so far.
  static int tls_connections() {
    auto stats = client()->send(http::Request::get(url("/stats")));
    EXPECT_TRUE(stats) << stats.error();
    return nlohmann::json::parse(stats->body)["tls_connections"].get<int>();
  }

  const fs::path mods = dir / "Mods";

 private:
  static inline TempDir* peers_dir_ = nullptr;
  static inline test::TestCa* ca_ = nullptr;
  static inline test::TestWebServer* server_ = nullptr;
};

// The mods' commands over the core, the busy state idle, and helpers for a channel's game
// directory and the last patch run's record.
class GameEditsTest : public app::testing::CoreFixture {
 protected:
  GameEditsTest() {
    register_mods_commands(table, "https://127.0.0.1:9");
    managed<app::AppState>().busy->set(app::BusyState::kIdle);
  }

  // Records a patch run of `channel` whose manifest had `hashes`, as the patch run does.
  void record_patch_run(const app::ChannelArg& channel, app::FileHashMap hashes) {
    const app::PatcherState& patcher = managed<app::PatcherState>();
    patcher.last_patched_dir->set(app::channel_game_dir(patcher, channel));
    patcher.last_patched_hashes->set(
        std::make_shared<const app::PatchedHashes>(1, std::move(hashes)));
  }

  std::vector<nlohmann::json> new_busy_events() { return busy_events_.take(*app); }

  // A channel as the pages send it.
  static nlohmann::json channel_json(const app::ChannelArg& channel) {
    return {{"name", channel.name}, {"path", channel.path}};
  }

  const fs::path game = dir / "Quor";  // the public channel's
  const fs::path vault = dir / "Vault";
  const fs::path mods = dir / "Mods";

 private:
  BusyEvents busy_events_;
};

}  // namespace qz::mods::testing

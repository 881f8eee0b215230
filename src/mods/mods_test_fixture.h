// For the mods' tests: the core without windows (app/core_test_fixture.h) with the mods' commands
// registered against the stand-in web server (tests/peers/web/https_server.mjs) as the web API,
// and both HTTP clients of the launcher trusting the test CA. The server serves `root()`: the
// catalog at "rest/mods", archives wherever a test puts them. One server per test suite.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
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

}  // namespace qz::mods::testing

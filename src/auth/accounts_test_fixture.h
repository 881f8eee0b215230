// For the accounts' tests: a launcher's store in a temporary directory with the accounts' states
// (no Steam client), ways to leave what a sign-in leaves and to start again on the same store; a
// real OpenID provider for a suite (tests/peers/oidc), also with the states registered on a test
// app; canned answers of the test web server
// (tests/peers/web/https_server.mjs) behind discovery documents that name them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "app/core_test_fixture.h"
#include "auth/account_settings.h"
#include "auth/auth_state.h"
#include "auth/session.h"
#include "auth/steam_state.h"
#include "auth/test_oidc_provider.h"
#include "auth/test_store.h"
#include "framework/test_app.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::auth::testing {

// The client id and resource names of a launcher built for the test provider.
inline const test::OidcProviderOptions kNames;

// Settings of such a launcher, its discovery document at `discovery_url`.
inline std::shared_ptr<const OidcSettings> settings_for(const std::string& discovery_url) {
  auto settings = std::make_shared<OidcSettings>();
  settings->discovery_url = Scrambled::of(discovery_url);
  settings->client_id = Scrambled::of(kNames.client_id);
  settings->game_resource = Scrambled::of(kNames.game_resource);
  settings->chat_resource = Scrambled::of(kNames.chat_resource);
  settings->web_api_resource = Scrambled::of(kNames.web_api_resource);
  return settings;
}

class AccountsTest : public ::testing::Test {
 protected:
  // A session as a sign-in left it, for a launcher that has not read it yet.
  void seed(const Session& session) { put(app::kAuthSessionKey, write_session(session)); }
  void put(std::string_view key, const std::string& text) {
    ASSERT_TRUE(app::store_put_sealed(store.auth, kv::bytes_of(key), kv::bytes_of(text)));
  }
  // The stored text under `key`; "" when nothing is stored.
  std::string stored_text(std::string_view key) {
    auto stored = app::store_get_sealed(store.auth, kv::bytes_of(key));
    EXPECT_TRUE(stored) << stored.error();
    return stored && stored->has_value() ? std::string((*stored)->begin(), (*stored)->end()) : "";
  }
  std::optional<Session> stored_session() {
    auto session = read_session(stored_text(app::kAuthSessionKey));
    return session ? std::optional<Session>(*session) : std::nullopt;
  }
  // The launcher starts again on the same store, with these settings.
  void restart(std::shared_ptr<const http::Client> http, std::shared_ptr<const OidcSettings> oidc) {
    auth.session.set({});
    auth.profile_cache.set(std::nullopt);
    auth.oidc_config.set(nullptr);
    auth.http = std::move(http);
    auth.oidc = std::move(oidc);
  }

  TempDir dir;
  app::LocalStore store = app::testing::open_store(dir.path());
  test::AuthStoreFile file{dir.path()};
  AuthState auth;
  SteamState steam;
};

// One provider for the suite; each test starts on it with an empty store.
class ProviderTest : public AccountsTest {
 protected:
  static void SetUpTestSuite() {
    ca_dir_ = new TempDir();
    ca_ = new test::TestCa(test::TestCa::create(ca_dir_->path()));
    provider_ = new test::TestOidcProvider(*ca_);
  }
  static void TearDownTestSuite() {
    delete provider_;
    delete ca_;
    delete ca_dir_;
  }
  void SetUp() override { restart(test::client_trusting(ca_), provider_->settings()); }

  static inline TempDir* ca_dir_ = nullptr;
  static inline test::TestCa* ca_ = nullptr;
  static inline test::TestOidcProvider* provider_ = nullptr;
};

// The suite's provider for a launcher that is a test app: the store and the accounts' states
// registered on it, as the sign-in callback finds them, and the addresses it opens recorded.
class AppProviderTest : public ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    AuthState registered;
    registered.http = auth.http;
    registered.oidc = auth.oidc;
    app->states().manage(app::LocalStore(store));
    app->states().manage(std::move(registered));
    app->states().manage(SteamState());
  }
  // The registered `AuthState` (the inherited `auth` is not the launcher's here).
  AuthState& app_auth() { return *app->states().get<AuthState>(); }

  std::shared_ptr<framework::TestApp> app = framework::TestApp::create();
};

// The test web server for the suite: its files (`serve`), its routes, and discovery documents.
class CannedAnswersTest : public AccountsTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ca_ = new test::TestCa(test::TestCa::create(dir_->path()));
    std::filesystem::create_directories(root());
    server_ = new test::TestWebServer(root(), *ca_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete ca_;
    delete dir_;
  }

  static std::filesystem::path root() { return dir_->path() / "root"; }
  static void serve(const std::map<std::string, std::string>& files) {
    for (const auto& [name, body] : files)
      std::ofstream(root() / name, std::ios::binary) << body;
  }
  static std::string url(const std::string& path) { return server_->https_url(path); }

  // The launcher starts again with a discovery document that names these endpoints (the others
  // at an address never reached).
  void use_endpoints(const std::string& token_endpoint, const std::string& userinfo_endpoint) {
    const std::string name = "discovery-" + std::to_string(documents_++) + ".json";
    const std::string unused = "https://unused.invalid";
    serve({{name, nlohmann::json{{"authorization_endpoint", unused + "/auth"},
                                 {"token_endpoint", token_endpoint},
                                 {"userinfo_endpoint", userinfo_endpoint},
                                 {"end_session_endpoint", unused + "/end"},
                                 {"revocation_endpoint", unused + "/revoke"}}
                      .dump()}});
    restart(test::client_trusting(ca_), settings_for(url("/" + name)));
  }

  static inline TempDir* dir_ = nullptr;
  static inline test::TestCa* ca_ = nullptr;
  static inline test::TestWebServer* server_ = nullptr;
  static inline int documents_ = 0;
};

}  // namespace qz::auth::testing

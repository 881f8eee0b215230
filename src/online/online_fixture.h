// For the online services' tests: one stand-in of the service's web API
// (online/test_online_service.h) a suite, and for the tests that run commands the core's test
// launcher (a real store in a temporary directory, the in-process app, a command table, a
// runtime) with `AuthState` and `SteamState` registered, `AuthState`'s client trusting the test
// CA and its resource identifiers set, and the suite's stand-in reset before each test.
//
//   class MyTest : public online::testing::OnlineFixture {
//    protected:
//     MyTest() { register_online_commands(table, settings()); }
//   };
//   TEST_F(MyTest, X) { sign_in({{kWebApiResource, "t"}}); service().configure(...); ... }
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/core_test_fixture.h"
#include "app/local_store.h"
#include "auth/account_settings.h"
#include "auth/auth_state.h"
#include "auth/session.h"
#include "auth/steam_state.h"
#include "base/http_client.h"
#include "online/online_commands.h"
#include "online/test_online_service.h"
#include "testing/temp_dir.h"

namespace qz::online::testing {

inline const std::string kWebApiResource = "https://api.quorzunt.invalid";
inline const std::string kChatResource = "https://chat.quorzunt.invalid/api/client";
inline constexpr int64_t kFarExpiry = 4102444800;  // 2100

// The suite's stand-in and the test CA it was started with, shared by the suite's tests: a suite
// starts it in SetUpTestSuite (start_service) and stops it in TearDownTestSuite (stop_service).
class SharedOnlineService {
 public:
  static void start_service(const std::string& flag_key) {
    dir_ = new TempDir();
    ca_ = new test::TestCa(test::TestCa::create(dir_->path()));
    service_ = new test::TestOnlineService(*ca_, flag_key);
  }
  static void stop_service() {
    delete service_;
    delete ca_;
    delete dir_;
    service_ = nullptr;
    ca_ = nullptr;
    dir_ = nullptr;
  }

  static const test::TestOnlineService& service() { return *service_; }
  static std::string base() { return service_->base(); }
  static const test::TestCa& ca() { return *ca_; }
  // A directory that lives as long as the stand-in, beside the CA's files.
  static const std::filesystem::path& service_dir() { return dir_->path(); }
  static std::shared_ptr<const http::Client> client() { return test::client_trusting_ca(*ca_); }

 private:
  static inline TempDir* dir_ = nullptr;
  static inline test::TestCa* ca_ = nullptr;
  static inline test::TestOnlineService* service_ = nullptr;
};

class OnlineFixture : public app::testing::CoreFixture, public SharedOnlineService {
 protected:
  static void SetUpTestSuite() { start_service("flag-key-unused"); }
  static void TearDownTestSuite() { stop_service(); }

  // `more` registers further states beside the core's, `AuthState` and `SteamState`.
  explicit OnlineFixture(std::function<void(framework::AppHandle&)> more = nullptr)
      : CoreFixture(
            [more](framework::AppHandle& on, app::LocalStore store, app::PatcherState patcher) {
              app::testing::manage_core_states(on, std::move(store), std::move(patcher));
              on.states().manage(auth::AuthState{});
              on.states().manage(auth::SteamState{});
              if (more)
                more(on);
            }) {
    service().reset();
    auth::AuthState& auth = managed<auth::AuthState>();
    auth.http = client();
    auth.oidc = std::make_shared<const auth::OidcSettings>(
        auth::OidcSettings{.discovery_url = {},
                           .client_id = {},
                           .scope = {},
                           .post_logout_redirect_uri = {},
                           .game_resource = {},
                           .chat_resource = Scrambled::of(kChatResource),
                           .web_api_resource = Scrambled::of(kWebApiResource)});
  }

  // The settings the commands are registered with: the stand-in's address, unused keys.
  static OnlineSettings settings() {
    return {.web_api_base = base(),
            .feature_flag_key = Scrambled::of("unused"),
            .chat_page_url = Scrambled::of("https://chat.invalid/unused/")};
  }

  // Stores a session (a Steam one, with no ticket) holding these tokens, by resource, valid
  // for years.
  void sign_in(const std::map<std::string, std::string>& tokens) {
    std::map<std::string, auth::CachedToken> held;
    for (const auto& [resource, token] : tokens)
      held[resource] = auth::CachedToken{token, kFarExpiry};
    ASSERT_TRUE(app::store_put_sealed(store.auth, kv::bytes_of(app::kAuthSessionKey),
                                      kv::bytes_of(auth::write_session(auth::Session{
                                          auth::Session::Steam{std::nullopt, held}}))));
  }
};

}  // namespace qz::online::testing

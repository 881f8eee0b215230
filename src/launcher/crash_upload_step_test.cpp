// The crash upload as the launcher installs it, at the end of a real game session: the Linux
// stand-in game started plainly after a real check, a player signed in at the test OpenID
// provider (tests/peers/oidc), whose web API token the stand-in web server sees on the post.
#include "launcher/crash_upload_step.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/core_test_fixture.h"
#include "app/sealed_partition.h"
#include "auth/auth_state.h"
#include "auth/session.h"
#include "auth/steam_state.h"
#include "auth/test_oidc_provider.h"
#include "crash/crash_switch.h"
#include "launch/game_start.h"
#include "launch/integrity_check.h"
#include "launch/testing/session_harness.h"
#include "launch/testing/stand_in.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

// The process environment, which start_game copies for the game with one variable replaced.
extern char** environ;

namespace qz::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kFixtureDump = fs::path(QZ_BINARY_DIR) / "fixtures/crash/full_amd64.dmp";

// Runs a real session per test with the upload step attached. The certificate authority and the
// OpenID provider are shared by the suite, while the store, web server, runtime and session are
// new for each test.
class CrashAfterSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_dir_ = new TempDir();
    ca_ = new test::TestCa(test::TestCa::create(suite_dir_->path()));
    provider_ = new test::TestOidcProvider(*ca_);
  }
  // Reverse order of creation: the provider was built from the authority, and the authority's
  // files lie in the directory.
  static void TearDownTestSuite() {
    delete provider_;
    delete ca_;
    delete suite_dir_;
  }

  // The members, including the session with its upload step, already exist when this body runs. It
  // adds the switch, the sign-in and the states before a game is started.
  CrashAfterSessionTest() {
    fs::create_directories(web_root_);
    // Switched on, and signed in.
    EXPECT_TRUE(app::store_put_sealed(store_.config, kv::bytes_of(crash::kEnableMinidumpsKey),
                                      kv::bytes_of("1")));
    // Minted for each test, since the provider is shared and a refresh token is replaced when it
    // is used.
    const std::string refresh = provider_->mint_refresh_token();
    EXPECT_TRUE(app::store_put_sealed(store_.auth, kv::bytes_of(app::kAuthSessionKey),
                                      kv::bytes_of(auth::write_session(auth::Session{
                                          auth::Session::Oidc{refresh, auth::kGrantVersion}}))));
    auth::AuthState auth;
    auth.http = test::client_trusting(ca_);
    auth.oidc = provider_->settings();
    framework::StateRegistry& states = session_.app().states();
    states.manage(app::LocalStore(store_));
    states.manage(std::move(auth));
    states.manage(auth::SteamState());
  }

  // The upload's settings: the stand-in web server, trusted.
  std::shared_ptr<const crash::UploadSettings> upload_settings() const {
    // The web server's certificate comes from the test authority, so the upload client needs that
    // authority added to accept the connection.
    auto settings = std::make_shared<crash::UploadSettings>();
    settings->web_api_url = server_.https_url("");
    settings->client.extra_ca_file = ca_->ca_cert;
    return settings;
  }

  // Tells the web server how to treat a post, so it has to be called before the game ends.
  void answers(const std::string& words) {
    test::write_file(web_root_ / "upload-answers.txt", words);
  }
  // The server logs one JSON object per line. No log file means nothing has been posted yet, which
  // gives an empty list instead of a failure.
  std::vector<json> posts() const {
    std::vector<json> out;
    if (!fs::exists(web_root_ / "uploads.jsonl"))
      return out;
    std::istringstream lines(test::read_file(web_root_ / "uploads.jsonl"));
    for (std::string line; std::getline(lines, line);)
      out.push_back(json::parse(line));
    return out;
  }
  // A dump in the crash folder of the base directory.
  fs::path place_dump() {
    fs::create_directories(crash::crash_dir(base_));
    const fs::path dump = crash::crash_dir(base_) / "quor.dat.4242.dmp";
    // Copied because a successful upload removes the dump, and the fixture is needed again by the
    // next test.
    fs::copy_file(kFixtureDump, dump);
    return dump;
  }

  // Starts the stand-in, which connects and then waits until the FIFO's writer closes, and its
  // session; the writer, open once the game holds the reading end.
  UniqueFd start_game() {
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    // The script's order matters: the game connects and gets its token before it opens the FIFO,
    // so reaching "hold" means the link is up.
    launch::testing::install_stand_in(launch::testing::StandIn::kLinux, game_dir_,
                                      {"mask " + launch::testing::kMaskHex, "connect",
                                       "expect_token", "hold " + fifo_.string(), "exit 0"});
    auto record = launch::run_integrity_check(game_dir_, dir_ / "Vault", nullptr);
    EXPECT_TRUE(record) << record.error();
    if (!record)
      return UniqueFd();
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + session_.runtime_dir().string()};
    // Drops the inherited XDG_RUNTIME_DIR so that the session's own directory, added first, is the
    // only value the game sees.
    for (char** entry = environ; *entry; ++entry) {
      if (!std::string_view(*entry).starts_with("XDG_RUNTIME_DIR="))
        env.emplace_back(*entry);
    }
    const launch::LinkSettings link = launch::built_in_link_settings();
    Result<platform::GameProcess> game = launch::start_game_plain(launch::StartInputs{
        .exe_path = game_dir_ / "quor.dat",
        .game_dir = game_dir_,
        .vault_dir = dir_ / "Vault",
        .map_path = dir_ / "vfs-map-Quor.bin",
        .env_pairs = {{link.config_var.reveal().str(), "-"},
                      {link.key_var.reveal().str(), launch::testing::kSessionHex},
                      {link.map_path_var.reveal().str(), "-"}},
        .check = *record,
        .launcher_env = env});
    EXPECT_TRUE(game) << game.error();
    if (!game)
      return UniqueFd();
    session_.start(launch::session_game(*game), launch::testing::kPatient, "game-token", *record);
    // Gives up this function's hold on the check once the session has received it.
    record->reset();
    // Opening a FIFO for writing waits until a reader has it open, so a valid descriptor means the
    // game is running and holding. Closing it later lets the game exit.
    return UniqueFd(::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC));
  }

  static inline TempDir* suite_dir_ = nullptr;
  static inline test::TestCa* ca_ = nullptr;
  static inline test::TestOidcProvider* provider_ = nullptr;

  // Declaration order counts from here on: the paths derive from this directory, and it is removed
  // last, after the server, store and session that use it.
  TempDir dir_;
  const fs::path base_ = dir_ / "base";
  const fs::path game_dir_ = base_ / "Quor";
  const fs::path fifo_ = dir_ / "hold";
  const fs::path web_root_ = dir_ / "web";
  test::TestWebServer server_{web_root_, *ca_};
  app::LocalStore store_ = app::testing::open_store(dir_ / "store");
  // The launcher's runtime, where the upload runs; it outlives the session's.
  Runtime runtime_{Runtime::Options{.workers = 1, .blocking_threads = 1}};
  // Declared last because its initialiser needs the runtime, the base folder and the server's
  // address. It is also destroyed first, before the runtime its step refers to.
  launch::testing::SessionHarness session_{
      crash_upload_step(runtime_, base_, "1.2.3", upload_settings())};
};

TEST_F(CrashAfterSessionTest, ADumpIsPostedOnceAfterTheGameEndsWithTheWebApiToken) {
  const fs::path dump = place_dump();
  answers("200");
  UniqueFd held = start_game();
  ASSERT_TRUE(held.valid());
  EXPECT_TRUE(posts().empty()) << "nothing is posted while the game runs";
  EXPECT_FALSE(crash::crash_upload_running().load());

  // Ends the game: the read on the FIFO sees end of file and the script goes on to "exit 0".
  held.reset();
  ASSERT_TRUE(session_.ended());
  // The upload runs on the launcher's runtime and may outlast the session, so the log is read only
  // after the running flag has dropped.
  ASSERT_TRUE(test::eventually([] { return !crash::crash_upload_running().load(); }));
  EXPECT_EQ(session_.end_steps(), 1);
  const std::vector<json> logged = posts();
  ASSERT_EQ(logged.size(), 1u);
  std::string bearer;
  for (const json& header : logged[0]["headers"]) {
    if (header[0] == "authorization")
      bearer = header[1];
  }
  ASSERT_TRUE(bearer.starts_with("Bearer ")) << logged[0]["headers"].dump();
  // Skips the seven characters of "Bearer " to leave the bare token. Its audience must be the web
  // API, not the chat or the game.
  const json claims = test::jwt_claims(bearer.substr(7));
  EXPECT_EQ(claims.value("aud", ""), test::OidcProviderOptions{}.web_api_resource) << claims.dump();
  EXPECT_EQ(logged[0]["report"]["client"].value("launcher_version", ""), "1.2.3");
  // An accepted post removes the dump, so a later session end does not send it again.
  EXPECT_FALSE(fs::exists(dump));
}

TEST_F(CrashAfterSessionTest, TheLauncherShuttingDownDuringAStalledPostEndsItAndKeepsTheDump) {
  const fs::path dump = place_dump();
  // The post is received but gets no answer, which leaves the upload in flight when the shutdown
  // comes.
  answers("stall");
  UniqueFd held = start_game();
  ASSERT_TRUE(held.valid());
  held.reset();
  ASSERT_TRUE(session_.ended());
  // The stand-in logs the post before it stalls.
  ASSERT_TRUE(test::eventually([&] { return !posts().empty(); }));
  EXPECT_TRUE(crash::crash_upload_running().load());

  // Far within the post's 120-second limit, the shutdown cancels it and joins the run.
  runtime_.shutdown();
  // Checked at once, without polling, because shutdown returns only after the upload's run has
  // ended.
  EXPECT_FALSE(crash::crash_upload_running().load());
  // The post was never confirmed, so the dump has to stay on disk.
  EXPECT_TRUE(fs::exists(dump));
  EXPECT_EQ(posts().size(), 1u);
}

}  // namespace
}  // namespace qz::launcher

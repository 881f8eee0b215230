#include "app/launcher_update.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/update_events.h"
#include "framework/test_app.h"
#include "testing/command.h"
#include "testing/environment.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file;
using test::shell_quote;

// The application as the update task sees it, with its events and exit read back as the
// tests compare them.
class RecordingApp {
 public:
  framework::AppHandle& handle() { return *app_; }
  std::vector<std::pair<std::string, json>> events() const {
    std::vector<std::pair<std::string, json>> out;
    for (auto& sent : app_->events())
      out.emplace_back(std::move(sent.event), std::move(sent.payload));
    return out;
  }
  std::vector<std::string> named(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : events())
      if (event == name)
        out.push_back(payload.is_string() ? payload.get<std::string>() : payload.dump());
    return out;
  }
  std::vector<json> progress() const {
    std::vector<json> out;
    for (const auto& [event, payload] : events())
      if (event == "patch_progress")
        out.push_back(payload);
    return out;
  }
  std::optional<int> exit_code() const { return app_->exit_code(); }

 private:
  std::shared_ptr<framework::TestApp> app_ = framework::TestApp::create();
};

// The update flow against real peers: the Node HTTPS server with a CA made by `openssl`,
// installers signed by Debian's `minisign`, and a recording installer.
class LauncherUpdateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ca_ = new test::TestCa(test::TestCa::create(dir_->path()));
    fs::create_directories(root() / "vestrelo");
    fs::create_directories(root() / "packages");
    for (const char* key : {"release", "other"})
      test::run_or_throw("minisign -G -W -p " + shell_quote(dir_->path() / key) + ".pub -s " +
                         shell_quote(dir_->path() / key) + ".key >/dev/null 2>&1");
    server_ = new test::TestWebServer(root(), *ca_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete ca_;
    delete dir_;
  }
  static fs::path root() { return dir_->path() / "root"; }

  void SetUp() override { fs::create_directories(downloads()); }

  fs::path downloads() const { return temp_ / "downloads"; }
  fs::path record() const { return temp_ / "installer-arguments.txt"; }

  // A recording installer (a shell script that writes its arguments, one a line), `padding`
  // bytes longer so that it arrives in many pieces, signed with `key` ("ED", or legacy "Ed").
  // Gives its package name under /packages and the Base64 of its signature file.
  std::pair<std::string, std::string> make_package(const std::string& name,
                                                   size_t padding,
                                                   const std::string& key = "release",
                                                   bool legacy = false) {
    fs::path file = root() / "packages" / name;
    std::ofstream(file, std::ios::binary)
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << shell_quote(record().string() + ".part")
        << " && mv " << shell_quote(record().string() + ".part") << " " << shell_quote(record())
        << "\nexit 0\n"
        << std::string(padding, '#') << "\n";
    test::run_or_throw(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " +
                       shell_quote(dir_->path() / key) + ".key -m " + shell_quote(file) +
                       " -t 'Quor ZUNT launcher " + name + "' >/dev/null");
    std::string signature =
        test::output_of("base64 -w0 " + shell_quote(file.string() + ".minisig"));
    return {name, signature};
  }

  static json manifest(const std::string& version,
                       const std::string& url,
                       const std::string& signature) {
    return {{"version", version},
            {"notes", "Bug fixes"},
            {"pub_date", "2025-01-31T12:00:00Z"},
            {"platforms",
             {{"windows-x86_64", {{"url", "https://example.invalid/setup.exe"}, {"signature", ""}}},
              {std::string(kUpdatePlatform), {{"url", url}, {"signature", signature}}}}}};
  }

  void publish(const std::string& text) {
    std::ofstream(root() / "vestrelo/latest.json", std::ios::binary) << text;
  }

  UpdaterOptions options() const {
    UpdaterOptions o;
    o.endpoints = {server_->https_url("/vestrelo/latest.json")};
    o.pubkey = test::output_of("base64 -w0 " + shell_quote(dir_->path() / "release.pub"));
    o.current_version = "1.1.1";
    o.download_parent = downloads();
    o.http.extra_ca_file = ca_->ca_cert;
    return o;
  }

  // Runs the task; gives how often it left the busy guard. The guard's stand-in sends the
  // event the real one sends, so the event order shows where it ran.
  int run(RecordingApp& app, UpdaterOptions o) {
    int idle = 0;
    check_launcher_update(app.handle(), std::move(o), [&] {
      ++idle;
      app.handle().emit("busy_state_changed", "idle");
    });
    return idle;
  }

  // The recording installer's arguments, once it has written them (it runs detached).
  std::optional<std::string> installer_arguments() const {
    for (int i = 0; i < 1200 && !fs::exists(record()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(record()))
      return std::nullopt;
    return read_file(record());
  }

  static std::string launcher_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

  static inline TempDir* dir_ = nullptr;
  static inline test::TestCa* ca_ = nullptr;
  static inline test::TestWebServer* server_ = nullptr;
  TempDir temp_;
};

TEST_F(LauncherUpdateTest, NothingNewerSendsOneStatusThenIdle) {
  auto [name, signature] = make_package("same.sh", 0);
  for (const char* version : {"1.1.1", "1.0.9", "1.1.1+rebuild", "1.1.1-rc.1", "v0.9.0"}) {
    SCOPED_TRACE(version);
    publish(manifest(version, server_->https_url("/packages/" + name), signature).dump());
    RecordingApp app;
    EXPECT_EQ(run(app, options()), 1);
    std::vector<std::pair<std::string, json>> expected = {
        {"patch_status", "Checking for launcher updates..."}, {"busy_state_changed", "idle"}};
    EXPECT_EQ(app.events(), expected);
    EXPECT_FALSE(app.exit_code());
    EXPECT_TRUE(fs::is_empty(downloads()));
  }
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(LauncherUpdateTest, AnUpdateDownloadsVerifiesRunsTheInstallerAndExits) {
  struct Case {
    const char* name;
    bool legacy;
    const char* install_mode;
    const char* mode_argument;
  };
  for (Case c :
       {Case{"update.sh", false, "passive", "/P\n"}, Case{"legacy.sh", true, "quiet", "/S\n"},
        Case{"basic.sh", false, "basicUi", ""}}) {
    SCOPED_TRACE(c.name);
    fs::remove(record());
    auto [name, signature] = make_package(c.name, 600'000, "release", c.legacy);
    publish(manifest("1.2.0", server_->https_url("/packages/" + name), signature).dump());
    RecordingApp app;
    UpdaterOptions o = options();
    o.install_mode = c.install_mode;
    EXPECT_EQ(run(app, std::move(o)), 0);

    EXPECT_EQ(app.named("patch_status"),
              (std::vector<std::string>{"Checking for launcher updates...",
                                        "Downloading launcher update..."}));
    EXPECT_TRUE(app.named("busy_state_changed").empty());
    std::vector<json> progress = app.progress();
    ASSERT_GT(progress.size(), 1u);
    uint64_t size = fs::file_size(root() / "packages" / name);
    uint64_t last = 0;
    for (const json& p : progress) {
      EXPECT_GT(p["processed"].get<uint64_t>(), last);
      last = p["processed"];
      EXPECT_EQ(p["total"], size);
      EXPECT_EQ(p["current_file"], "Launcher Update");
    }
    EXPECT_EQ(progress.back()["processed"], size);
    EXPECT_EQ(progress.back()["status"], "Downloading Update (100.0%)");

    EXPECT_EQ(installer_arguments(), std::string(c.mode_argument) + "/D=" + launcher_dir() + "\n");
    EXPECT_EQ(app.exit_code(), 0);
  }
}

TEST_F(LauncherUpdateTest, ASinglePieceDownloadSendsOneProgressAtOneHundredPercent) {
  auto [name, signature] = make_package("tiny.sh", 0);
  publish(manifest("1.1.2", server_->https_url("/packages/" + name), signature).dump());
  RecordingApp app;
  run(app, options());
  std::vector<json> progress = app.progress();
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0]["processed"], progress[0]["total"]);
  EXPECT_EQ(progress[0]["status"], "Downloading Update (100.0%)");
  EXPECT_TRUE(installer_arguments());
}

TEST_F(LauncherUpdateTest, AChunkedDownloadSendsNoProgressAndStillInstalls) {
  auto [name, signature] = make_package("chunked.sh", 600'000);
  publish(manifest("2.0.0", server_->https_url("/chunked/packages/" + name), signature).dump());
  RecordingApp app;
  EXPECT_EQ(run(app, options()), 0);
  EXPECT_TRUE(app.progress().empty());
  EXPECT_EQ(app.named("patch_status").back(), "Downloading launcher update...");
  EXPECT_TRUE(installer_arguments());
  EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(LauncherUpdateTest, TheSameUpdateWorksThroughAnHttpsProxy) {
  auto [name, signature] = make_package("proxied.sh", 100'000);
  publish(manifest("1.2.0", server_->https_url("/packages/" + name), signature).dump());
  TempDir proxy_dir;
  test::TestTinyproxy proxy(proxy_dir.path());
  RecordingApp app;
  {
    test::ScopedEnv through_proxy("HTTPS_PROXY", proxy.url());
    run(app, options());
  }
  EXPECT_TRUE(installer_arguments());
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_NE(proxy.log_text().find("CONNECT 127.0.0.1:" + std::to_string(server_->https_port())),
            std::string::npos);
}

// Every failure: the status names it, the busy state goes to idle, the installer never runs,
// nothing is left in the download directory, and the launcher keeps running.
TEST_F(LauncherUpdateTest, FailuresReportIdleAndRunNothing) {
  auto [good, good_sig] = make_package("good.sh", 1000);
  auto [tampered, tampered_sig] = make_package("tampered.sh", 100'000);
  {
    std::fstream f(root() / "packages" / tampered, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(5000);
    f.put('X');
  }
  auto [foreign, foreign_sig] = make_package("foreign.sh", 1000, "other");
  auto [large, large_sig] = make_package("large.sh", 100'000);
  std::string comment_sig = [&] {
    std::string text = read_file(root() / "packages" / (good + ".minisig"));
    text.replace(text.find("launcher good.sh"), 16, "launcher evil.sh");
    std::ofstream(temp_ / "forged.minisig") << text;
    return test::output_of("base64 -w0 " + shell_quote(temp_ / "forged.minisig"));
  }();
  auto url = [](const std::string& path) { return server_->https_url(path); };
  std::string other_platforms =
      json{{"version", "1.2.0"},
           {"platforms",
            {{"windows-x86_64", {{"url", url("/x")}, {"signature", good_sig}}},
             {"darwin-aarch64", {{"url", url("/x")}, {"signature", good_sig}}}}}}
          .dump();
  uint16_t closed = test::free_port();

  struct Case {
    const char* name;
    std::string manifest;  // published at the endpoint
    std::string error;     // what follows "Update check failed: " (its start)
    bool downloading = false;
    std::string endpoint = "";  // instead of the usual one
    bool trust_test_ca = true;
    // A stall is given up after 1 s instead of the usual 30 s.
    bool quick_stall = false;
  };
  std::vector<Case> cases = {
      {"tampered package", manifest("1.2.0", url("/packages/" + tampered), tampered_sig).dump(),
       "the update's signature is not valid: the signature does not match the file", true},
      {"wrong key", manifest("1.2.0", url("/packages/" + foreign), foreign_sig).dump(),
       "the update's signature is not valid: the signature was made with key ", true},
      {"forged trusted comment", manifest("1.2.0", url("/packages/" + good), comment_sig).dump(),
       "the update's signature is not valid: the trusted comment's signature does not match", true},
      {"http package address",
       manifest("1.2.0", server_->http_url("/packages/" + good), good_sig).dump(),
       "the update package address is not https: " + server_->http_url("/packages/" + good)},
      {"missing package", manifest("1.2.0", url("/packages/none.sh"), good_sig).dump(),
       "failed to download the update: HTTP status client error (404 Not Found) for url (" +
           url("/packages/none.sh") + ")",
       true},
      {"stalled package", manifest("1.2.0", url("/stall-body/packages/" + large), large_sig).dump(),
       "failed to download the update: error reading response body for url (" +
           url("/stall-body/packages/" + large) + "): Operation too slow.",
       true, "", true, true},
      {"missing manifest", "",
       "failed to fetch the update manifest: HTTP status client error (404 Not Found) for url (" +
           url("/vestrelo/none.json") + ")",
       false, url("/vestrelo/none.json")},
      {"unreachable endpoint", "",
       "failed to fetch the update manifest: error sending request for url (https://127.0.0.1:" +
           std::to_string(closed) + "/vestrelo/latest.json): Failed to connect",
       false, "https://127.0.0.1:" + std::to_string(closed) + "/vestrelo/latest.json"},
      {"stalled endpoint", "",
       "failed to fetch the update manifest: error sending request for url (" +
           url("/stall-headers") + "): Operation too slow.",
       false, url("/stall-headers"), true, true},
      {"untrusted server", manifest("1.2.0", url("/packages/" + good), good_sig).dump(),
       "failed to fetch the update manifest: error sending request for url (" +
           url("/vestrelo/latest.json") + "): SSL certificate problem",
       false, "", false},
      {"not JSON", "<html>maintenance</html>", "the update manifest is not valid JSON: "},
      {"truncated JSON", manifest("1.2.0", url("/x"), good_sig).dump().substr(0, 40),
       "the update manifest is not valid JSON: "},
      {"number out of range", R"({"version": "1.2.0", "size": 1e999, "platforms": {}})",
       "the update manifest is not valid JSON: number out of range at line 1 column 34"},
      {"repeated version", R"({"version": "1.2.0", "version": "1.3.0", "platforms": {}})",
       "invalid update manifest: duplicate field `version`"},
      {"repeated url",
       fmt::format(R"({{"version": "1.2.0", "platforms": {{"{}": {{"url": "{}", "url": "{}", )"
                   R"("signature": "{}"}}}}}})",
                   kUpdatePlatform, url("/packages/" + good), url("/packages/" + foreign),
                   good_sig),
       "invalid update manifest: duplicate field `url`"},
      {"repeated platform",
       fmt::format(R"({{"version": "1.2.0", "platforms": {{"{0}": {{"url": "{1}", )"
                   R"("signature": "{2}"}}, "{0}": {{"url": "{1}", "signature": "{2}"}}}}}})",
                   kUpdatePlatform, url("/packages/" + good), good_sig),
       "invalid update manifest: duplicate field `" + std::string(kUpdatePlatform) + "`"},
      {"not an object", "[]",
       "invalid update manifest: invalid type: sequence, expected struct UpdateManifest"},
      {"no version", json{{"platforms", json::object()}}.dump(),
       "invalid update manifest: missing field `version`"},
      {"no platforms", json{{"version", "1.2.0"}}.dump(),
       "invalid update manifest: missing field `platforms`"},
      {"version a number", json{{"version", 2}, {"platforms", json::object()}}.dump(),
       "invalid update manifest: invalid type: integer `2`, expected a string"},
      {"huge version",
       json{{"version", "1.2.0-" + std::string(100'000, 'a')}, {"platforms", json::object()}}
           .dump(),
       "invalid update manifest: field `version`: version is longer than 256 characters"},
      {"not a version", json{{"version", "latest"}, {"platforms", json::object()}}.dump(),
       "invalid update manifest: field `version`: invalid version \"latest\""},
      {"other platforms only", other_platforms,
       "the update manifest has no release for platform " + std::string(kUpdatePlatform)},
      {"entry without url",
       json{{"version", "1.2.0"},
            {"platforms", {{std::string(kUpdatePlatform), {{"signature", good_sig}}}}}}
           .dump(),
       "invalid update manifest: missing field `url`"},
      {"entry without signature",
       json{{"version", "1.2.0"},
            {"platforms", {{std::string(kUpdatePlatform), {{"url", url("/x")}}}}}}
           .dump(),
       "invalid update manifest: missing field `signature`"},
      {"signature not Base64",
       manifest("1.2.0", url("/packages/" + good), "%%%not base64%%").dump(),
       "invalid update manifest: field `signature`: invalid signature: invalid Base64: "},
      {"signature of no minisign file",
       manifest("1.2.0", url("/packages/" + good), "aGVsbG8=").dump(),
       "invalid update manifest: field `signature`: invalid signature: the first line is not an "
       "untrusted comment"},
      {"manifest over 1 MiB",
       json{{"version", "1.2.0"},
            {"notes", std::string(1'100'000, 'n')},
            {"platforms", json::object()}}
           .dump(),
       "failed to fetch the update manifest: the manifest is larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.manifest);
    UpdaterOptions o = options();
    if (!c.endpoint.empty())
      o.endpoints = {c.endpoint};
    if (!c.trust_test_ca)
      o.http.extra_ca_file.clear();
    if (c.quick_stall)
      o.http.low_speed_time = std::chrono::seconds(1);
    RecordingApp app;
    EXPECT_EQ(run(app, std::move(o)), 1);
    std::vector<std::string> statuses = app.named("patch_status");
    ASSERT_EQ(statuses.size(), c.downloading ? 3u : 2u);
    EXPECT_EQ(statuses.front(), "Checking for launcher updates...");
    std::string expected = "Update check failed: " + c.error;
    EXPECT_EQ(statuses.back().substr(0, expected.size()), expected);
    EXPECT_EQ(app.events().back(), (std::pair<std::string, json>{"busy_state_changed", "idle"}));
    EXPECT_FALSE(app.exit_code());
    EXPECT_TRUE(fs::is_empty(downloads()));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(LauncherUpdateTest, ABadConfigurationFailsBeforeAnyRequest) {
  struct Case {
    std::function<void(UpdaterOptions&)> change;
    const char* error;
  };
  Case cases[] = {
      {[](UpdaterOptions& o) { o.endpoints.clear(); }, "no update endpoint configured"},
      {[](UpdaterOptions& o) { o.endpoints = {"http://127.0.0.1/vestrelo/latest.json"}; },
       "the update endpoint is not https: http://127.0.0.1/vestrelo/latest.json"},
      {[](UpdaterOptions& o) { o.pubkey = "not a key"; },
       "invalid public key: invalid Base64: length 9 is not a multiple of 4"},
      {[](UpdaterOptions& o) { o.install_mode = "silent"; }, "unknown install mode \"silent\""},
      {[](UpdaterOptions& o) { o.current_version = "one"; },
       "invalid current version: invalid version \"one\""},
  };
  for (const Case& c : cases) {
    UpdaterOptions o = options();
    c.change(o);
    RecordingApp app;
    EXPECT_EQ(run(app, std::move(o)), 1);
    std::vector<std::pair<std::string, json>> expected = {
        {"patch_status", "Checking for launcher updates..."},
        {"patch_status", std::string("Update check failed: ") + c.error},
        {"busy_state_changed", "idle"}};
    EXPECT_EQ(app.events(), expected);
  }
}

TEST(UpdateConfigurationTest, TheCompiledInSettingsBuildAnUpdater) {
  UpdaterOptions o = updater_options(config::generate_app_context().config);
  ASSERT_EQ(o.endpoints.size(), 1u);
  EXPECT_TRUE(o.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(o.endpoints[0].ends_with("/vestrelo/latest.json"));
  EXPECT_EQ(o.current_version, "1.1.1");
  EXPECT_EQ(o.install_mode, "passive");
  auto updater = Updater::create(o);
  ASSERT_TRUE(updater) << updater.error();
  EXPECT_EQ(updater->installer_arguments(), std::vector<std::string>{"/P"});
}

TEST(UpdateProgressTest, PercentInSinglePrecisionWithOneDecimal) {
  struct Case {
    uint64_t processed;
    uint64_t total;
    const char* status;
  };
  for (Case c :
       {Case{425, 1000, "Downloading Update (42.5%)"}, Case{1, 3, "Downloading Update (33.3%)"},
        Case{2, 3, "Downloading Update (66.7%)"}, Case{0, 10, "Downloading Update (0.0%)"},
        Case{999'999, 1'000'000, "Downloading Update (100.0%)"},
        Case{1000, 1000, "Downloading Update (100.0%)"},
        Case{uint64_t{1} << 40, uint64_t{3} << 40, "Downloading Update (33.3%)"}}) {
    UpdateProgress p = UpdateProgress::of(c.processed, c.total);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.to_json(), (json{{"processed", c.processed},
                                 {"total", c.total},
                                 {"current_file", "Launcher Update"},
                                 {"status", c.status}}));
  }
}

}  // namespace
}  // namespace qz::app

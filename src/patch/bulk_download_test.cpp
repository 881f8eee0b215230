#include "patch/bulk_download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/core_test_fixture.h"
#include "app/patcher_state.h"
#include "base/hash.h"
#include "base/runtime.h"
#include "gamefiles/root_dir_testing.h"
#include "patch/download_messages.h"
#include "patch/testing/page_recorder.h"
#include "testing/child.h"
#include "testing/command.h"
#include "testing/environment.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::patch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string random_bytes_text(size_t size, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(gen());
  return bytes;
}

std::string sha1_hex(std::string_view bytes) {
  return to_hex(sha1(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
}

std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const std::string& name : test::names_in(dir))
    if (name.ends_with(".qztmp"))
      found.push_back(name);
  return found;
}

// Blobs served by a test server from `served` and downloaded into `vault`.
class BulkDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(served_ / "game");
    fs::create_directories(control_);
    fs::create_directories(vault_);
  }

  // A blob of `size` bytes put on the server; answers its name.
  std::string serve(size_t size, uint64_t seed) {
    std::string bytes = random_bytes_text(size, seed);
    std::string blob = sha1_hex(bytes);
    test::write_file(served_ / "game" / blob, bytes);
    contents_[blob] = bytes;
    return blob;
  }

  BulkEntry entry(const std::string& base, const std::string& blob) {
    Sha1Digest digest = sha1(std::span(reinterpret_cast<const uint8_t*>(contents_[blob].data()),
                                       contents_[blob].size()));
    return BulkEntry{.url = base + "/" + blob,
                     .name = blob,
                     .expected_sha1 = std::vector<uint8_t>(digest.begin(), digest.end()),
                     .reporter = std::make_shared<DownloadReporter>(sink_, blob, "data/" + blob)};
  }

  Result<std::vector<BulkResult>> download(std::vector<BulkEntry> entries,
                                           BulkSettings settings = quick()) {
    sink_->emit_download_phase_start(entries.size());
    return download_files_bulk(runtime_, std::move(entries), vault_, cancel_, std::move(settings));
  }

  // Short waits between attempts and a one-second low-speed abort.
  static BulkSettings quick() {
    return BulkSettings{.retry_delays = {10ms, 20ms},
                        .client = {.low_speed_time = std::chrono::seconds(1)}};
  }

  // Every file of the vault is named by its `sha1sum`, and no temporary is left.
  void expect_vault_right() {
    std::string sums = test::output_of("cd " + test::shell_quote(vault_) + " && sha1sum -- *");
    for (const std::string& name : test::names_in(vault_))
      EXPECT_NE(sums.find(name + "  " + name + "\n"), std::string::npos) << name;
    EXPECT_EQ(temporaries_in(vault_), std::vector<std::string>());
  }

  TempDir dir_;
  fs::path served_ = dir_ / "served";
  fs::path control_ = dir_ / "control";
  fs::path vault_ = dir_ / "Vault";
  std::map<std::string, std::string> contents_;
  Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<PageRecorder> page_ = std::make_shared<PageRecorder>();
  std::shared_ptr<ProgressSink> sink_ =
      std::make_shared<ProgressSink>(framework::Channel(1, page_));
};

TEST_F(BulkDownloadTest,
       ThreeHundredBlobsFromNginxLandUnderTheirDigestsOverAtMostSixteenConnections) {
  TempDir nginx_dir;
  std::vector<std::string> blobs;
  for (int i = 0; i < 300; ++i)
    blobs.push_back(serve(i == 0 ? 0 : (i * 7919) % 300'000, static_cast<uint64_t>(i)));
  test::TestNginx nginx(served_, nginx_dir.path());
  std::vector<BulkEntry> entries;
  for (const std::string& blob : blobs)
    entries.push_back(entry(nginx.url("/game"), blob));
  std::vector<std::shared_ptr<DownloadReporter>> reporters;
  for (const BulkEntry& e : entries)
    reporters.push_back(e.reporter);

  auto results = download(std::move(entries), BulkSettings{});
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), blobs.size());
  for (size_t i = 0; i < blobs.size(); ++i) {
    EXPECT_TRUE((*results)[i]) << (*results)[i].error().description;
    EXPECT_EQ(reporters[i]->max(), contents_[blobs[i]].size());
  }
  const std::set<std::string> distinct(blobs.begin(), blobs.end());
  EXPECT_EQ(test::names_in(vault_), std::vector<std::string>(distinct.begin(), distinct.end()));
  expect_vault_right();
  for (const std::string& blob : blobs)
    EXPECT_EQ(fs::status(vault_ / blob).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
  std::set<std::string> connections;
  for (const std::string& line : nginx.access_log())
    connections.insert(line.substr(0, line.find(' ')));
  EXPECT_EQ(nginx.access_log().size(), blobs.size());
  EXPECT_LE(connections.size(), 16u);
  // The page heard of every file: an "overall" counts them all.
  const std::vector<std::string> texts = page_->take();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
    return text.find("Downloading 300/300...") != std::string::npos;
  }));
}

TEST_F(BulkDownloadTest, TheStandInsFaultsAreRiddenOutOrReportedAsTheyShouldBe) {
  test::TestContentService service(served_, control_);
  const std::string base = service.url("/game");
  struct Case {
    std::string name;
    std::string fault;                // the fault on the blob's path
    std::vector<std::string> ranges;  // the Range header of each request ("" for none)
    std::string failure;              // empty for success; "{url}" stands for the address
  };
  const size_t size = 300'000;
  const std::vector<Case> cases = {
      {"500 then 200", R"({"statuses": [500]})", {"", ""}, ""},
      {"429 twice then 200", R"({"statuses": [429, 429]})", {"", "", ""}, ""},
      {"closed mid-body", R"({"close_after": 100000, "times": 1})", {"", "bytes=100000-"}, ""},
      {"stalled mid-body", R"({"stall_after": 5000, "times": 1})", {"", "bytes=5000-"}, ""},
      {"closed, no Range",
       R"({"close_after": 100000, "times": 1, "no_range": true})",
       {"", "bytes=100000-"},
       ""},
      {"announced too short", R"({"content_length": 299990, "times": 1})", {"", ""}, ""},
      // Resumed past its end: 416, and the next attempt starts over.
      {"announced too long",
       R"({"content_length": 300010, "times": 1})",
       {"", "bytes=300000-", ""},
       ""},
      {"chunked", R"({"chunked": true})", {""}, ""},
      {"wrong bytes", R"({"wrong_bytes": true})", {"", "", ""}, "Verification failed for {url}"},
      {"always closed",
       R"({"close_after": 50000})",
       {"", "bytes=50000-", "bytes=100000-"},
       "Download failed for {url}: error reading response body for url ({url}): "},
      {"404", R"({"statuses": [404]})", {""}, "Download failed for {url}: 404 Not Found"},
      {"503 each time",
       R"({"statuses": [503, 503, 503, 503]})",
       {"", "", ""},
       "Download failed for {url}: 503 Service Unavailable"},
  };
  std::string chunked_blob;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string blob = serve(size, 100 + i);
    if (c.name == "chunked")
      chunked_blob = blob;
    const std::string path = "/game/" + blob;
    const std::string url = base + "/" + blob;
    service.set_faults(R"({")" + path + R"(": )" + c.fault + "}");
    const size_t asked_before = service.requests().size();
    BulkEntry e = entry(base, blob);
    std::shared_ptr<DownloadReporter> reporter = e.reporter;
    std::vector<BulkEntry> entries;
    entries.push_back(std::move(e));
    auto results = download(std::move(entries));
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), 1u);

    std::vector<std::string> ranges;
    std::vector<test::TestContentService::Served> served = service.requests();
    for (size_t r = asked_before; r < served.size(); ++r)
      ranges.push_back(served[r].range.value_or(""));
    EXPECT_EQ(ranges, c.ranges);
    expect_vault_right();
    if (c.failure.empty()) {
      EXPECT_TRUE((*results)[0]) << (*results)[0].error().description;
      EXPECT_EQ(test::read_file(vault_ / blob), contents_[blob]);
      EXPECT_EQ(reporter->max(), c.name == "chunked" ? 0 : size);
      continue;
    }
    ASSERT_FALSE((*results)[0]);
    std::string expected = c.failure;
    for (size_t at; (at = expected.find("{url}")) != std::string::npos;)
      expected.replace(at, 5, url);
    EXPECT_TRUE((*results)[0].error().description.starts_with(expected))
        << (*results)[0].error().description;
    EXPECT_FALSE(fs::exists(vault_ / blob));
  }
  // A file whose size was never announced counts but is never featured.
  for (const std::string& text : page_->take())
    EXPECT_EQ(text.find(R"("downloadFile","data":{"name":"data/)" + chunked_blob),
              std::string::npos)
        << text;
}

TEST_F(BulkDownloadTest, ACheckThatFailsThreeTimesOneAndTwoSecondsApartReadsAsTheRunShowsIt) {
  test::TestContentService service(served_, control_);
  const std::string blob = serve(50'000, 7);
  service.set_faults(R"({"*": {"wrong_bytes": true}})");
  std::vector<BulkEntry> entries;
  entries.push_back(entry(service.url("/game"), blob));
  const Clock::time_point start = Clock::now();
  auto results = download(std::move(entries), BulkSettings{});
  EXPECT_GE(Clock::now() - start, 3s);
  ASSERT_TRUE(results) << results.error();
  ASSERT_FALSE((*results)[0]);
  const DownloadFailure& failure = (*results)[0].error();
  EXPECT_EQ(service.requests().size(), 3u);
  TempDir store_dir;
  app::PatcherState state = app::new_patcher_state(dir_.path(), dir_.path(), nullptr,
                                                   app::testing::open_store(store_dir.path()));
  EXPECT_EQ(
      download_failure_message(state, "data/x.pak", failure),
      "Download failed for data/x.pak: Verification failed for " + service.url("/game/") + blob);
  EXPECT_EQ(test::names_in(vault_), std::vector<std::string>());
}

TEST_F(BulkDownloadTest, AFileTheSystemTookOrBlockedBeforeTheVerdictNamesTheBlock) {
  test::TestContentService service(served_, control_);
  service.set_faults(R"({"*": {"wrong_bytes": true}})");
  TempDir store_dir;
  app::PatcherState state = app::new_patcher_state(dir_.path(), dir_.path(), nullptr,
                                                   app::testing::open_store(store_dir.path()));
  const std::string antivirus_start = "Windows Security or your antivirus is blocking data/x.pak.";
  const std::string policy_start = "Windows blocked data/x.pak through Smart App Control";
  struct Case {
    int code;  // what opening the written file gives at the verdict
    std::string starts;
  };
  const std::vector<Case> cases = {
      {ENOENT, antivirus_start},
      {225, antivirus_start},
      {1260, policy_start},
      {EACCES, "Download failed for data/x.pak: Verification failed for "},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].code);
    const std::string blob = serve(1000, 200 + i);
    gamefiles::ScopedFileFault gone(gamefiles::FileOp::kOpenRead, vault_ / (blob + ".qztmp"),
                                    cases[i].code);
    std::vector<BulkEntry> entries;
    entries.push_back(entry(service.url("/game"), blob));
    auto results = download(std::move(entries));
    ASSERT_TRUE(results) << results.error();
    ASSERT_FALSE((*results)[0]);
    EXPECT_EQ(gone.hits(), 3u);
    std::string message = download_failure_message(state, "data/x.pak", (*results)[0].error());
    EXPECT_TRUE(message.starts_with(cases[i].starts)) << message;
    if (cases[i].starts == antivirus_start) {
      EXPECT_NE(message.find("\"" + dir_.path().string() + "\""), std::string::npos) << message;
    }
    EXPECT_EQ(test::names_in(vault_), std::vector<std::string>());
  }
}

TEST_F(BulkDownloadTest, ABlobAlreadyThereStaysAndLeftoverTemporariesAreSwept) {
  test::TestContentService service(served_, control_);
  const std::string blob = serve(4000, 9);
  test::write_file(vault_ / blob, contents_[blob]);
  const auto inode = fs::hard_link_count(vault_ / blob);
  struct stat before;
  ASSERT_EQ(::stat((vault_ / blob).c_str(), &before), 0);
  test::write_file(vault_ / "0123.qztmp", "left by a crash");
  std::vector<BulkEntry> entries;
  entries.push_back(entry(service.url("/game"), blob));
  auto results = download(std::move(entries));
  ASSERT_TRUE(results) << results.error();
  EXPECT_TRUE((*results)[0]);
  struct stat after;
  ASSERT_EQ(::stat((vault_ / blob).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(fs::hard_link_count(vault_ / blob), inode);
  EXPECT_EQ(test::names_in(vault_), std::vector<std::string>{blob});
}

TEST_F(BulkDownloadTest, AnUnusableFolderOrListFailsTheWholeBatchBeforeAnyRequest) {
  test::TestContentService service(served_, control_);
  const std::string blob = serve(10, 11);
  const std::string base = service.url("/game");
  test::write_file(dir_ / "file", "not a folder");
  struct Case {
    fs::path folder;
    std::vector<std::pair<std::string, std::string>> entries;  // address, name
    std::string error;
  };
  const std::vector<Case> cases = {
      {dir_ / "missing",
       {{base + "/" + blob, blob}},
       "Setup error: " + (dir_ / "missing").string() + ": No such file or directory (os error 2)"},
      {dir_ / "file",
       {{base + "/" + blob, blob}},
       "Setup error: " + (dir_ / "file").string() + ": Not a directory (os error 20)"},
      {vault_,
       {{base + "/" + blob, blob}, {base + "/" + blob, "abc"}},
       "Download definition: the address " + base + "/" + blob + " is given twice"},
      {vault_,
       {{base + "/a", blob}, {base + "/b", blob}},
       "Download definition: the file name " + blob + " is given twice"},
      {vault_, {{base + "/x", "../x"}}, "Download definition: unsafe blob name \"../x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<BulkEntry> entries;
    for (const auto& [url, name] : c.entries)
      entries.push_back(BulkEntry{.url = url, .name = name, .expected_sha1 = {}, .reporter = {}});
    auto results = download_files_bulk(runtime_, std::move(entries), c.folder, cancel_, quick());
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error(), c.error);
  }
  EXPECT_EQ(service.requests().size(), 0u);
  EXPECT_EQ(test::names_in(vault_), std::vector<std::string>());
}

TEST_F(BulkDownloadTest, CancelStopsEveryTransferAtOnce) {
  test::TestContentService service(served_, control_);
  service.set_faults(R"({"*": {"rate": 2000}})");
  std::vector<BulkEntry> entries;
  for (int i = 0; i < 20; ++i)
    entries.push_back(entry(service.url("/game"), serve(200'000, 300 + i)));
  // Each file would take a hundred seconds at this rate: a batch that ends within a fraction of
  // that, however busy the machine, was stopped by the cancel.
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(700ms);
    cancelled_at = Clock::now();
    cancel_->store(true);
  });
  auto results = download(std::move(entries));
  const Clock::time_point returned = Clock::now();
  canceller.join();
  EXPECT_LT(returned - cancelled_at, 30s);
  ASSERT_TRUE(results) << results.error();
  for (const BulkResult& result : *results) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().description.ends_with("): cancelled")) << result.error().description;
  }
  EXPECT_EQ(test::names_in(vault_), std::vector<std::string>());
}

TEST_F(BulkDownloadTest, ARuntimeThatIsShuttingDownCancelsTheBatchAtOnce) {
  test::TestContentService service(served_, control_);
  std::vector<BulkEntry> entries;
  for (int i = 0; i < 3; ++i)
    entries.push_back(entry(service.url("/game"), serve(1000, 350 + i)));
  Runtime ending({.workers = 1, .blocking_threads = 1});
  ending.shutdown();
  auto results = download_files_bulk(ending, std::move(entries), vault_, cancel_, quick());
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 3u);
  for (const BulkResult& result : *results) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().description.ends_with("): cancelled")) << result.error().description;
  }
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(BulkDownloadTest, TheProxyFromTheEnvironmentCarriesTheTransfers) {
  test::TestContentService service(served_, control_);
  TempDir proxy_dir;
  test::TestTinyproxy proxy(proxy_dir.path());
  test::ScopedEnv env("http_proxy", proxy.url());
  const std::string blob = serve(70'000, 13);
  std::vector<BulkEntry> entries;
  entries.push_back(entry(service.url("/game"), blob));
  auto results = download(std::move(entries));
  ASSERT_TRUE(results) << results.error();
  EXPECT_TRUE((*results)[0]);
  EXPECT_NE(proxy.log_text().find("GET " + service.url("/game/" + blob)), std::string::npos);
}

// Runs the probe program with `argv`, its standard output a pipe.
struct Probe {
  explicit Probe(std::vector<std::string> argv) {
    argv.insert(argv.begin(), QZ_BINARY_DIR "/qz_bulk_download_probe");
    child = test::spawn(argv).value();
  }
  std::vector<std::string> lines(std::chrono::milliseconds timeout) {
    std::vector<std::string> out;
    while (std::optional<std::string> line = test::read_line(child.out, timeout))
      out.push_back(*line);
    return out;
  }
  ~Probe() { test::end_child(child); }
  test::Child child;
};

TEST_F(BulkDownloadTest, AKilledBatchLeavesNoWrongBlobAndTheNextOneFinishesIt) {
  test::TestContentService service(served_, control_);
  service.set_faults(R"({"*": {"rate": 400000}})");
  std::vector<std::string> argv = {vault_.string(), service.url("/game")};
  for (int i = 0; i < 24; ++i)
    argv.push_back(serve(i % 3 == 0 ? 20'000 : 400'000, 400 + i));
  {
    Probe probe(argv);
    ASSERT_EQ(test::read_line(probe.child.out, 10s), "running");
    ASSERT_TRUE(test::eventually([&] { return temporaries_in(vault_).size() >= 8; }));
    ::kill(probe.child.pid, SIGKILL);
    EXPECT_EQ(test::wait_exit(probe.child.pid, 10s), 128 + SIGKILL);
  }
  for (const std::string& name : test::names_in(vault_)) {
    if (!name.ends_with(".qztmp")) {
      EXPECT_EQ(test::read_file(vault_ / name), contents_[name]) << name;
    }
  }
  service.set_faults("{}");
  std::vector<BulkEntry> entries;
  for (size_t i = 2; i < argv.size(); ++i)
    entries.push_back(entry(service.url("/game"), argv[i]));
  auto results = download(std::move(entries));
  ASSERT_TRUE(results) << results.error();
  for (const BulkResult& result : *results)
    EXPECT_TRUE(result) << result.error().description;
  EXPECT_EQ(test::names_in(vault_).size(), argv.size() - 2);
  expect_vault_right();
}

TEST_F(BulkDownloadTest, AFullDiskOrAnEndlessBodyFailsOnlyThatEntryWithTheSystemsText) {
  test::TestContentService service(served_, control_);
  const std::string small = serve(10'000, 500);
  const std::string large = serve(2'000'000, 501);
  const std::string endless = serve(10, 502);
  service.set_faults(R"({"/game/)" + endless + R"(": {"endless": true}})");
  // prlimit sets the limit for the probe alone: its writes past 1 MiB fail as on a full disk.
  std::vector<std::string> argv = {"--fsize=1048576",
                                   QZ_BINARY_DIR "/qz_bulk_download_probe",
                                   vault_.string(),
                                   service.url("/game"),
                                   small,
                                   large,
                                   endless};
  test::CommandOutput out = test::run_program([&] {
    std::vector<std::string> all = {"prlimit"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
  }());
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out,
            "running\nok\nFile creation failed: File too large (os error 27)\n"
            "File creation failed: File too large (os error 27)\n");
  EXPECT_EQ(test::names_in(vault_), std::vector<std::string>{small});
}

}  // namespace
}  // namespace qz::patch

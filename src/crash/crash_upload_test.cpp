// The crash upload against the stand-in web server on 127.0.0.1: what one post carries, which
// answers delete a dump and which stop the run, failures before the first post, and the run flag
// of the session-end step.
#include "crash/crash_upload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/core_test_fixture.h"
#include "app/sealed_partition.h"
#include "crash/crash_switch.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::crash {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kFixtureDump = fs::path(QZ_BINARY_DIR) / "fixtures/crash/full_amd64.dmp";

using test::set_mtime;

class CrashUploadTest : public ::testing::Test {
 protected:
  // The members below are already built here, so the server can be asked for its address and the
  // CA for its certificate.
  CrashUploadTest() {
    fs::create_directories(folder);
    fs::create_directories(root);
    settings.web_api_url = server.https_url("");
    settings.client.extra_ca_file = ca.ca_cert;
  }

  // Places a copy of the fixture dump named `name`, written at `secs`.
  void place(const std::string& name, time_t secs) {
    fs::copy_file(kFixtureDump, folder / name);
    set_mtime(folder / name, secs);
  }
  // The times rise with the numbers, so the posting order is 1, 2, 3.
  void place_three() {
    place("quor.dat.1.dmp", 100);
    place("quor.dat.2.dmp", 200);
    place("quor.dat.3.dmp", 300);
  }
  // Queues one word for each expected post, separated by spaces, and drops the old log so that
  // posts() counts from here.
  void answers(const std::string& words) {
    test::write_file(root / "upload-answers.txt", words);
    fs::remove(root / "uploads.jsonl");
  }
  // By default `stop` is an empty function, which run_crash_upload has to accept.
  void run(
      const std::function<Result<std::string>()>& token = [] { return "tok-1"; },
      const std::function<bool()>& stop = {}) {
    run_crash_upload(folder, "1.2.3", token, settings, stop);
  }
  // What the stand-in logged, one object a post.
  std::vector<json> posts() const {
    std::vector<json> out;
    // The log appears with the first post, so a missing file means that none arrived.
    if (!fs::exists(root / "uploads.jsonl"))
      return out;
    std::istringstream lines(test::read_file(root / "uploads.jsonl"));
    for (std::string line; std::getline(lines, line);)
      out.push_back(json::parse(line));
    return out;
  }
  std::vector<std::string> left() const {
    // Directory order is unspecified; sorting makes the names comparable with a literal list.
    auto names = test::names_in(folder);
    std::sort(names.begin(), names.end());
    return names;
  }

  // The order of these members matters: the paths and the CA need `dir`, and the server needs
  // `root` and `ca`. Destruction runs in reverse, so the server goes before its directory.
  TempDir dir;
  const fs::path folder = dir.path() / "Crashes";
  const fs::path root = dir.path() / "web";
  test::TestCa ca = test::TestCa::create(dir.path());
  test::TestWebServer server{root, ca};
  UploadSettings settings;
};

TEST_F(CrashUploadTest, OnePostCarriesTheTokenTheHeadersInOrderAndTheGzippedReport) {
  place("quor.dat.1.dmp", 100);
  answers("200");
  run();
  auto logged = posts();
  ASSERT_EQ(logged.size(), 1u);
  json post = logged[0];
  EXPECT_EQ(post["method"], "POST");
  std::vector<std::pair<std::string, std::string>> ours;
  // Keeps just the headers the upload sets, in the order they arrived, and passes over those the
  // HTTP client adds. Names are lowercased because header names ignore case.
  for (const json& h : post["headers"]) {
    std::string name = h[0];
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    if (name == "authorization" || name == "content-type" || name == "content-encoding" ||
        name.starts_with("x-quor-"))
      ours.emplace_back(name, h[1]);
  }
  ASSERT_EQ(ours.size(), 5u) << post["headers"].dump();
  EXPECT_EQ(ours[0], std::make_pair(std::string("authorization"), std::string("Bearer tok-1")));
  EXPECT_EQ(ours[1], std::make_pair(std::string("content-type"), std::string("application/json")));
  EXPECT_EQ(ours[2], std::make_pair(std::string("content-encoding"), std::string("gzip")));
  EXPECT_EQ(ours[3], std::make_pair(std::string("x-quor-report-schema"), std::string("2")));
  EXPECT_EQ(ours[4].first, "x-quor-report-id");
  ASSERT_TRUE(post["report"].is_object()) << "the body must gunzip to one JSON object";
  // The id in the header has to be the one inside the report, not merely of the right form.
  EXPECT_EQ(ours[4].second, post["report"]["report_id"]);
  EXPECT_EQ(ours[4].second.size(), 64u);
  // Compares the raw text, because a parsed object no longer shows which member came first.
  EXPECT_TRUE(post["body"].get<std::string>().starts_with("{\"schema\":2"));
  EXPECT_TRUE(left().empty());
}

// With three dumps waiting, a deleting answer gives three posts and an empty folder, while a
// stopping one gives a single post and leaves all three files.
TEST_F(CrashUploadTest, AnswersThatDeleteGoOnAndOthersStopKeepingTheRest) {
  struct Case {
    std::string answer;
    size_t posts;
    std::vector<std::string> left;
  };
  const std::vector<std::string> all = {"quor.dat.1.dmp", "quor.dat.2.dmp", "quor.dat.3.dmp"};
  const std::vector<Case> cases = {
      {"200", 3, {}},  {"201", 3, {}},  {"400", 3, {}},  {"413", 3, {}},  {"422", 3, {}},
      {"500", 1, all}, {"401", 1, all}, {"404", 1, all}, {"429", 1, all}, {"302", 1, all},
  };
  for (const Case& c : cases) {
    // Earlier cases may have deleted dumps, so each one starts from a fresh folder.
    fs::remove_all(folder);
    fs::create_directories(folder);
    place_three();
    // Three equal answers are queued even where one post is expected, so a run that wrongly went
    // on would show up in the count.
    answers(c.answer + " " + c.answer + " " + c.answer);
    run();
    EXPECT_EQ(posts().size(), c.posts) << c.answer;
    EXPECT_EQ(left(), c.left) << c.answer;
  }
}

TEST_F(CrashUploadTest, OldestFirstThenPathOrder) {
  // Placed before a, so the order of creation cannot produce the expected result by chance. Both
  // have time 100, and the path breaks the tie: a is posted and deleted, b gets the 500, and 0 is
  // never sent.
  place("quor.dat.b.dmp", 100);
  place("quor.dat.a.dmp", 100);
  place("quor.dat.0.dmp", 500);
  // The first post deletes, the second stops: only the oldest-with-the-smaller-path went.
  answers("200 500");
  run();
  EXPECT_EQ(posts().size(), 2u);
  EXPECT_EQ(left(), (std::vector<std::string>{"quor.dat.0.dmp", "quor.dat.b.dmp"}));
}

TEST_F(CrashUploadTest, ADumpThatDoesNotBuildStaysAndTheNextIsPosted) {
  place("quor.dat.1.dmp", 100);
  fs::resize_file(folder / "quor.dat.1.dmp", 16);
  place("quor.dat.2.dmp", 200);
  answers("200");
  run();
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_EQ(left(), std::vector<std::string>{"quor.dat.1.dmp"});
}

TEST_F(CrashUploadTest, NoTokenNoDumpOrNoFolderMeansNoRequest) {
  place_three();
  answers("200");
  int asked = 0;
  run([&]() -> Result<std::string> {
    ++asked;
    return fail("SessionExpired");
  });
  // Three dumps wait, yet the token is asked for once: the request belongs to the run, not to a
  // dump.
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(posts().empty());
  EXPECT_EQ(left().size(), 3u);

  // Only things that are not dumps: the token is never asked for.
  fs::remove_all(folder);
  // The first three have a dump's name but are not regular files, and the last is a regular file
  // with another name. The link points at a good dump, so nothing but its being a link rules it
  // out. Opening the FIFO to read could block for ever.
  fs::create_directories(folder / "quor.dat.1.dmp");
  fs::create_symlink(kFixtureDump, folder / "quor.dat.2.dmp");
  ASSERT_EQ(::mkfifo((folder / "quor.dat.3.dmp").c_str(), 0600), 0);
  test::write_file(folder / "game.dmp", "x");
  asked = 0;
  run([&]() -> Result<std::string> {
    ++asked;
    return "tok";
  });
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(left().size(), 4u);

  fs::remove_all(folder);
  run([&]() -> Result<std::string> {
    ++asked;
    return "tok";
  });
  // The counter was not reset after the previous run, so zero here covers the missing folder as
  // well.
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(posts().empty());
}

TEST_F(CrashUploadTest, TransportFailuresStopAndKeep) {
  place_three();
  // A closed port.
  settings.web_api_url = "https://127.0.0.1:" + std::to_string(test::free_port());
  // Nothing listens on that port, so the connection itself fails and the run ends at its first
  // dump.
  run();
  EXPECT_EQ(left().size(), 3u);

  // An answer that never comes, past a shortened limit.
  settings.web_api_url = server.https_url("");
  // Replaces the default of 120 s, which would hold up the test.
  settings.timeout = std::chrono::milliseconds(300);
  answers("stall");
  run();
  // The limit may pass before the request is logged, so zero is allowed too; two would mean that
  // the run went on after a timeout.
  EXPECT_LE(posts().size(), 1u);
  EXPECT_EQ(left().size(), 3u);
}

// answers() has removed the log, so `stop` is false before the first dump and turns true during
// its post. That makes this a test of cancelling a request in flight, not of the check between
// dumps.
TEST_F(CrashUploadTest, AStopWhileAPostStallsCancelsItAndKeepsTheDump) {
  place_three();
  answers("stall");
  // Stops once the stand-in has the request (it logs before stalling).
  run([] { return "tok"; }, [&] { return fs::exists(root / "uploads.jsonl"); });
  // Exactly one here, since the stop waits for the log entry.
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_EQ(left().size(), 3u);
}

TEST_F(CrashUploadTest, ALargeAnswerBodyIsDropped) {
  place("quor.dat.1.dmp", 100);
  answers("big");
  run();
  EXPECT_EQ(posts().size(), 1u);
  // The dump goes although the body was thrown away: the status alone decides.
  EXPECT_TRUE(left().empty());
}

class CrashSessionEndTest : public app::testing::CoreFixture {
 protected:
  void switch_on(bool on) {
    // Writes the switch in the sealed form that read_enable_minidumps is expected to read back.
    ASSERT_TRUE(app::store_put_sealed(store.config, kv::bytes_of(kEnableMinidumpsKey),
                                      kv::bytes_of(on ? "1" : "0")));
  }
  void end_session() {
    // Default settings have an empty address; the runs here end before a request is made.
    crash_session_end(app, runtime, dir.path(), "1.2.3", std::make_shared<const UploadSettings>());
  }
};

TEST_F(CrashSessionEndTest, TheFlagIsTakenOnlyWhenSwitchedOnAndFreeAndTheRunClearsIt) {
  // The flag is shared by the whole process, so a value left behind by another test would spoil
  // the checks below.
  ASSERT_FALSE(crash_upload_running().load());
  switch_on(false);
  end_session();
  EXPECT_FALSE(crash_upload_running().load()) << "switched off: no run";

  switch_on(true);
  crash_upload_running().store(true);
  end_session();
  EXPECT_TRUE(crash_upload_running().load()) << "a run in progress: no second one";
  // Set by hand above, so no run will clear it; left true, it would make the next end_session
  // return early.
  crash_upload_running().store(false);

  // A run (it ends at the missing accounts states) clears the flag as it ends; the shutdown
  // joins it.
  fs::create_directories(crash_dir(dir.path()));
  // The content is never parsed. The file just has to be listed as a dump, so that the run gets
  // past the empty-folder check and on to the token.
  test::write_file(crash_dir(dir.path()) / "quor.dat.1.dmp", "x");
  end_session();
  // Without this join the job might still hold the flag when it is read.
  runtime.shutdown();
  EXPECT_FALSE(crash_upload_running().load());
  EXPECT_TRUE(fs::exists(crash_dir(dir.path()) / "quor.dat.1.dmp"));

  // Handed to a runtime that is shutting down, the run is dropped unrun and still clears it.
  end_session();
  // No job body ran this time, so the clearing comes from the destructor of the RunFlagRelease
  // that the dropped job owned.
  EXPECT_FALSE(crash_upload_running().load());
}

}  // namespace
}  // namespace qz::crash

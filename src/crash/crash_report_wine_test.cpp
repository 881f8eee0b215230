// Crash reports of the dumps Wine writes (testing/wine_dumps.h), end to end: built from the dump
// files, read back with the strict JSON reader, and handed to the Python reader
// (tests/crash_report_peer.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "crash/crash_report.h"
#include "crash/testing/obj2yaml_facts.h"
#include "crash/testing/report_text.h"
#include "crash/testing/wine_dumps.h"
#include "crash/testing/wine_test.h"
#include "platform/testing/wine_peer.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::crash {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

using testing::kUser;

using CrashReportWithWine = testing::WineTest;

// Runs the running program's dump and the crashed program's dump through the same checks, then
// gives both compressed reports to a single run of the Python reader. What concerns the crash
// itself is checked on the second dump only.
TEST_F(CrashReportWithWine, ReportsOfARunningAndACrashedProgram) {
  testing::WineDumps dumps;
  ASSERT_NO_FATAL_FAILURE(testing::take_wine_dumps(peer, dir.path(), kUser, dumps));

  AnalysisSettings settings;
  settings.identity = {kUser, "WINEHOST"};
  const testing::Bytes key = testing::from_hex(dumps.key_hex);
  settings.crash_info_key = Scrambled::of(std::string(key.begin(), key.end()));
  // Starts with the interpreter and the script; each loop round appends one report path, so the
  // final command has four entries.
  std::vector<std::string> peer_args = {"/usr/bin/python3",
                                        std::string(QZ_SOURCE_DIR) + "/tests/crash_report_peer.py"};
  for (const fs::path& path : {dumps.running, dumps.crashed}) {
    SCOPED_TRACE(path.filename().string());
    auto report = build_crash_report(path, "1.2.0", settings);
    ASSERT_TRUE(report) << report.error();
    // If the report cannot be unpacked, the text becomes empty, which is not valid JSON, so the
    // parse assertion below stops the test.
    const std::string text = testing::report_text(report->gzip).value_or("");
    auto parsed = qz::json::parse<ordered_json>(text);
    ASSERT_TRUE(parsed) << parsed.error();
    // Const matters here: on a mutable nlohmann object, looking up a missing key inserts null, and
    // that would satisfy the null comparisons below.
    const ordered_json& j = *parsed;
    const uint32_t pid = path == dumps.running ? dumps.running_pid : dumps.crashed_pid;
    EXPECT_EQ(j["process"]["process_id"], pid);
    EXPECT_EQ(j["process"]["create_time"], nullptr);
    EXPECT_EQ(j["system"]["os"], "windows");
    EXPECT_EQ(j["system"]["cpu"], "amd64");
    EXPECT_EQ(j["dump"]["file_name"], path.filename().string());
    EXPECT_FALSE(j["threads"].empty());
    // Without this check an empty module list would pass the loop below without testing anything.
    EXPECT_FALSE(j["modules"].empty());
    for (const auto& m : j["modules"]) {
      EXPECT_EQ(m["debug_file"], nullptr) << m["path"];
      EXPECT_EQ(m["debug_id"], nullptr) << m["path"];
    }
    // Searches the raw text rather than chosen fields, so a name left in any key or value at any
    // depth is found.
    EXPECT_EQ(text.find(kUser), std::string::npos) << "the user's name is masked everywhere";
    const fs::path gz = path.string() + ".json.gz";
    test::write_file(gz, report->gzip);
    peer_args.push_back(gz.string());
    // The skip comes after the path is appended, so the running program's report still reaches the
    // Python reader.
    if (path == dumps.running)
      continue;

    EXPECT_EQ(j["exception"]["name"], "EXCEPTION_ACCESS_VIOLATION");
    EXPECT_EQ(j["exception"]["thread_id"], dumps.crashed_tid);
    EXPECT_EQ(j["crash"]["thread_id"], dumps.crashed_tid);
    EXPECT_EQ(j["crash"]["location"]["module"], "crash_dump_subject.exe");
    // An assertion rather than an expectation, because the lines below index element 0.
    ASSERT_EQ(j["breadcrumbs"].size(), 1u);
    EXPECT_EQ(j["breadcrumbs"][0]["found_in"],
              "stack of thread " + std::to_string(dumps.crashed_tid));
    EXPECT_EQ(j["breadcrumbs"][0]["shim_version"], "1.4.2");
    EXPECT_EQ(j["breadcrumbs"][0]["last_debug_string"],
              "C:\\users\\<user>\\AppData\\Local\\Quor\\quor.dat");
    bool found = false;
    for (const auto& t : j["threads"]) {
      for (const auto& s : t["strings"])
        found = found || s["text"] == "C:\\users\\<user>\\AppData\\Local\\Quor\\quor.dat";
    }
    EXPECT_TRUE(found) << "the user's path among the crashed thread's texts";
  }
  // The reader's output becomes the failure message, since a nonzero status alone would not tell
  // which report it rejected.
  const test::CommandOutput checked = test::run_program(peer_args);
  EXPECT_EQ(checked.status, 0) << checked.out;
}

}  // namespace
}  // namespace qz::crash

#include "patch/patch_progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "testing/command.h"
#include "testing/peers.h"

namespace qz::patch {
namespace {

using progress::DownloadFile;
using progress::DownloadPhaseStart;
using progress::FeaturedDownload;
using progress::Overall;
using progress::Status;

TEST(PatchProgressJson, WritesEachMessageWithItsMembersInOrder) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const struct {
    PatchProgress message;
    std::string json;
  } cases[] = {
      {Status{"Verifying..."}, R"({"event":"status","data":"Verifying..."})"},
      {Status{"say \"hi\"\n\x01"}, R"({"event":"status","data":"say \"hi\"\n\u0001"})"},
      {Status{"bad \xff byte"}, "{\"event\":\"status\",\"data\":\"bad \xEF\xBF\xBD byte\"}"},
      {Overall{"Verifying...", 3, 10, "data/ui/a.png"},
       R"({"event":"overall","data":{"status":"Verifying...","processed":3,"total":10,)"
       R"("current_file":"data/ui/a.png"}})"},
      {Overall{"Downloading 1/2...", kMax, kMax, ""},
       R"({"event":"overall","data":{"status":"Downloading 1/2...",)"
       R"("processed":18446744073709551615,"total":18446744073709551615,"current_file":""}})"},
      {DownloadPhaseStart{12}, R"({"event":"downloadPhaseStart","data":12})"},
      {DownloadPhaseStart{0}, R"({"event":"downloadPhaseStart","data":0})"},
      {DownloadFile{}, R"({"event":"downloadFile","data":null})"},
      {DownloadFile{FeaturedDownload{"data/ui/a.png", 0.35}},
       R"({"event":"downloadFile","data":{"name":"data/ui/a.png","progress":0.35}})"},
      {DownloadFile{FeaturedDownload{"x", 1.0}},
       R"({"event":"downloadFile","data":{"name":"x","progress":1.0}})"},
      {DownloadFile{FeaturedDownload{"x", 0.0}},
       R"({"event":"downloadFile","data":{"name":"x","progress":0.0}})"},
      {DownloadFile{FeaturedDownload{"x", std::numeric_limits<double>::quiet_NaN()}},
       R"({"event":"downloadFile","data":{"name":"x","progress":null}})"},
      {DownloadFile{FeaturedDownload{"x", std::numeric_limits<double>::infinity()}},
       R"({"event":"downloadFile","data":{"name":"x","progress":null}})"},
  };
  for (const auto& c : cases) {
    const std::string json = patch_progress_json(c.message);
    EXPECT_EQ(json, c.json);
    EXPECT_TRUE(nlohmann::json::accept(json)) << json;
  }
}

// Python's repr of a float is the shortest text that reads back as the same double, with a
// fraction; every percentage a featured download can send must read the same.
TEST(PatchProgressJson, ProgressOfEveryPercentageIsWhatPythonPrints) {
  std::istringstream python(
      test::output_of("python3 -c 'for k in range(101): print(repr(k / 100))'"));
  std::vector<std::string> expected;
  for (std::string line; std::getline(python, line);)
    expected.push_back(line);
  ASSERT_EQ(expected.size(), 101u) << "python3 did not print the list";
  for (int k = 0; k <= 100; ++k) {
    const std::string json =
        patch_progress_json(DownloadFile{FeaturedDownload{"f", static_cast<double>(k) / 100.0}});
    EXPECT_EQ(json, R"({"event":"downloadFile","data":{"name":"f","progress":)" +
                        expected[static_cast<size_t>(k)] + "}}");
  }
}

}  // namespace
}  // namespace qz::patch

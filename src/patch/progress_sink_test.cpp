#include "patch/progress_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "patch/testing/page_recorder.h"

namespace qz::patch {
namespace {

using std::chrono::milliseconds;
using Instant = std::chrono::steady_clock::time_point;

using Recorder = PageRecorder;

std::string overall(std::string_view status, uint64_t processed, uint64_t total) {
  return nlohmann::ordered_json{{"event", "overall"},
                                {"data",
                                 {{"status", status},
                                  {"processed", processed},
                                  {"total", total},
                                  {"current_file", status == "Verifying..." ? "f" : ""}}}}
      .dump();
}

std::string featured(std::string_view name, std::string_view progress) {
  return R"({"event":"downloadFile","data":{"name":")" + std::string(name) + R"(","progress":)" +
         std::string(progress) + "}}";
}

class ProgressSinkTest : public ::testing::Test {
 protected:
  std::shared_ptr<DownloadReporter> reporter(std::string key, uint64_t max) {
    auto r = std::make_shared<DownloadReporter>(sink_, key, "path/" + key);
    r->setup(max);
    return r;
  }

  Instant now_{};
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<ProgressSink> sink_ =
      std::make_shared<ProgressSink>(framework::Channel(1, recorder_), [this] { return now_; });
};

TEST_F(ProgressSinkTest, OverallIsSentWhenItsPercentageRisesOrThePhaseIsComplete) {
  constexpr uint64_t kHuge = uint64_t{1} << 62;
  const struct {
    bool reset_first;
    uint64_t processed;
    uint64_t total;
    bool sent;
  } steps[] = {
      {false, 0, 1000, true},     // the first of a run, even at 0 %
      {false, 3, 1000, false},    // 0 % again
      {false, 10, 1000, true},    // 1 %
      {false, 19, 1000, false},   // still 1 %
      {false, 990, 1000, true},   // 99 %
      {false, 1000, 1000, true},  // complete: always
      {false, 1000, 1000, true},
      {false, 1500, 1000, true},  // past the total counts as complete
      {false, 7, 0, false},       // no total: nothing, whatever the count
      {false, 0, 0, false},
      {false, 5, 1000, false},          // 0 % is below the 100 % sent last
      {true, 5, 1000, true},            // a new phase starts again from 0 %
      {false, kHuge, 1 + kHuge, true},  // the product saturates: 3 %, not a wrapped 0 %
  };
  for (const auto& s : steps) {
    if (s.reset_first)
      sink_->reset_overall_progress();
    sink_->emit_overall_progress("Verifying...", s.processed, s.total, "f");
    const std::vector<std::string> sent = recorder_->take();
    std::vector<std::string> expected;
    if (s.sent)
      expected.push_back(overall("Verifying...", s.processed, s.total));
    EXPECT_EQ(sent, expected) << s.processed << "/" << s.total;
  }
}

TEST_F(ProgressSinkTest, StatusPhaseStartAndClearedAreAlwaysSent) {
  sink_->emit_status("Cleaning...");
  sink_->emit_download_phase_start(3);
  sink_->emit_download_file_cleared();
  sink_->emit_status("Cleaning...");
  EXPECT_EQ(recorder_->take(), (std::vector<std::string>{
                                   R"({"event":"status","data":"Cleaning..."})",
                                   R"({"event":"downloadPhaseStart","data":3})",
                                   R"({"event":"downloadFile","data":null})",
                                   R"({"event":"status","data":"Cleaning..."})",
                               }));
}

TEST_F(ProgressSinkTest, TheFeaturedDownloadSendsStepsOfFivePointsAndItsEnd) {
  sink_->emit_download_phase_start(2);
  recorder_->take();
  auto a = reporter("a", 200);
  auto b = reporter("b", 200);
  const struct {
    DownloadReporter* who;
    uint64_t current;
    const char* progress;  // null: nothing sent
  } steps[] = {
      {a.get(), 0, nullptr},    // featured from here, but 0 is not 4 points above -1
      {a.get(), 6, nullptr},    // 3 %
      {b.get(), 200, nullptr},  // another download while one is featured: nothing
      {a.get(), 10, "0.05"},   {a.get(), 18, nullptr},  // 9 %
      {a.get(), 20, "0.1"},    {a.get(), 198, "0.99"},
      {a.get(), 200, "1.0"},  // 100 % is sent though it is not 5 points up
      {a.get(), 200, nullptr}, {a.get(), 1000, nullptr},  // past the size is 100 %
  };
  for (const auto& s : steps) {
    s.who->progress(s.current);
    const std::vector<std::string> sent = recorder_->take();
    std::vector<std::string> expected;
    if (s.progress)
      expected.push_back(featured("path/a", s.progress));
    EXPECT_EQ(sent, expected) << s.current;
  }
}

TEST_F(ProgressSinkTest, AfterTheFeaturedDownloadEndsNoneIsFeaturedFor300Ms) {
  sink_->emit_download_phase_start(4);
  auto a = reporter("a", 100);
  auto b = reporter("b", 100);
  auto c = reporter("c", 100);
  a->progress(50);
  a->done();  // at T
  recorder_->take();

  now_ += milliseconds(299);
  b->progress(50);
  c->progress(50);
  EXPECT_EQ(recorder_->take(), std::vector<std::string>{});
  now_ += milliseconds(1);
  b->progress(50);
  c->progress(60);
  EXPECT_EQ(recorder_->take(), std::vector{featured("path/b", "0.5")});

  // A download that ends while another is featured changes nothing for it.
  c->done();
  recorder_->take();
  b->progress(100);
  EXPECT_EQ(recorder_->take(), std::vector{featured("path/b", "1.0")});
  // A new phase ends a pause that runs.
  b->done();
  sink_->emit_download_phase_start(1);
  recorder_->take();
  auto d = reporter("d", 100);
  d->progress(100);
  EXPECT_EQ(recorder_->take(), std::vector{featured("path/d", "1.0")});
}

TEST_F(ProgressSinkTest, ADownloadOfUnknownSizeIsNeverFeaturedButCounted) {
  sink_->emit_download_phase_start(2);
  recorder_->take();
  auto unknown = reporter("u", 0);
  auto never_set_up = std::make_shared<DownloadReporter>(sink_, "n", "path/n");
  unknown->progress(1000);
  never_set_up->progress(1000);
  unknown->set_message("connecting");
  EXPECT_EQ(recorder_->take(), std::vector<std::string>{});
  unknown->done();
  EXPECT_EQ(recorder_->take(), std::vector{overall("Downloading 1/2...", 1, 2)});
  // Nothing was featured, so nothing pauses the next one.
  auto known = reporter("k", 10);
  known->progress(10);
  EXPECT_EQ(recorder_->take(), std::vector{featured("path/k", "1.0")});
}

TEST_F(ProgressSinkTest, ProgressFarPastTheSizeSaturatesAtOneHundredPercent) {
  sink_->emit_download_phase_start(1);
  recorder_->take();
  // 2^62 * 100 wraps to 0 in 64 bits; saturated it is far past the size.
  reporter("a", 1000)->progress(uint64_t{1} << 62);
  EXPECT_EQ(recorder_->take(), std::vector{featured("path/a", "1.0")});
}

TEST_F(ProgressSinkTest, FinishedDownloadsCountAndTheLastAlwaysSends) {
  sink_->emit_download_phase_start(3);
  sink_->emit_overall_progress("Downloading 3/3...", 3, 3, "");  // 100 % already sent
  recorder_->take();
  for (const char* key : {"a", "b", "c"})
    reporter(key, 0)->done();
  EXPECT_EQ(recorder_->take(), std::vector{overall("Downloading 3/3...", 3, 3)});

  // A new phase counts from 0 and from 0 %.
  sink_->emit_download_phase_start(200);
  recorder_->take();
  reporter("x", 0)->done();
  reporter("y", 0)->done();
  EXPECT_EQ(recorder_->take(), (std::vector{overall("Downloading 1/200...", 1, 200),
                                            overall("Downloading 2/200...", 2, 200)}));
  reporter("z", 0)->done();  // still 1 %
  EXPECT_EQ(recorder_->take(), std::vector<std::string>{});
}

// The download manager's transfers report from their own threads at once.
TEST(ProgressSinkThreads, SixteenTransfersKeepFeaturedOrderAndCountEachDownloadOnce) {
  constexpr int kDownloads = 16;
  auto recorder = std::make_shared<Recorder>();
  std::atomic<int64_t> ticks{0};  // every reading of the clock is a millisecond later
  auto sink = std::make_shared<ProgressSink>(framework::Channel(1, recorder), [&ticks] {
    return Instant(milliseconds(ticks.fetch_add(1)));
  });
  sink->emit_download_phase_start(kDownloads);
  std::vector<std::thread> transfers;
  for (int i = 0; i < kDownloads; ++i) {
    transfers.emplace_back([sink, i] {
      DownloadReporter reporter(sink, "blob" + std::to_string(i), "file" + std::to_string(i));
      reporter.setup(5000);
      for (uint64_t got = 0; got <= 5000; got += 7)
        reporter.progress(got);
      reporter.progress(5000);
      reporter.done();
    });
  }
  for (std::thread& t : transfers)
    t.join();

  std::map<std::string, std::vector<double>> featured_runs;
  std::string featured_now;
  std::vector<uint64_t> counted;
  for (const std::string& text : recorder->take()) {
    const auto message = nlohmann::json::parse(text);
    if (message["event"] == "downloadFile") {
      const std::string name = message["data"]["name"];
      std::vector<double>& run = featured_runs[name];
      // One featured download at a time: a name never comes back after another one.
      EXPECT_TRUE(run.empty() || featured_now == name) << name;
      featured_now = name;
      if (!run.empty()) {
        EXPECT_GT(message["data"]["progress"].get<double>(), run.back()) << name;
      }
      run.push_back(message["data"]["progress"]);
    } else if (message["event"] == "overall") {
      counted.push_back(message["data"]["processed"]);
      EXPECT_EQ(message["data"]["status"],
                "Downloading " + std::to_string(counted.back()) + "/16...");
    }
  }
  ASSERT_FALSE(featured_runs.empty());
  for (const auto& [name, run] : featured_runs)
    EXPECT_LE(run.size(), 21u) << name;
  // Each finished download has its own count; the last is always sent.
  std::sort(counted.begin(), counted.end());
  EXPECT_EQ(std::adjacent_find(counted.begin(), counted.end()), counted.end());
  ASSERT_FALSE(counted.empty());
  EXPECT_EQ(counted.back(), uint64_t{kDownloads});
}

}  // namespace
}  // namespace qz::patch

#include "base/download_pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/http_client.h"
#include "testing/bytes.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::download {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using test::byte_view;

// A target that records what reached it and can refuse its commit.
class RecordingTarget final : public Target {
 public:
  Result<void> append(std::span<const uint8_t> chunk) override {
    appended.insert(appended.end(), chunk.begin(), chunk.end());
    return {};
  }
  Result<void> commit() override {
    ++commits;
    if (!commit_error.empty())
      return fail(commit_error);
    return {};
  }
  Bytes appended;
  int commits = 0;
  std::string commit_error;
};

TEST(DownloadPipeline, TheSizeLimitRefusesTheChunkThatWouldPassItBeforeTheTargetSeesIt) {
  struct Case {
    std::vector<size_t> chunks;
    std::string error;  // empty when the whole passes
    size_t kept;        // bytes that reached the target
  };
  // The limit is 10 bytes.
  const std::vector<Case> cases = {
      {{10}, "", 10},
      {{4, 6}, "", 10},
      {{4, 6, 0}, "", 10},
      {{11}, "too large", 0},
      {{4, 6, 1}, "too large", 10},
      {{9, 2}, "too large", 9},
      {{}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.chunks));
    SizeLimit limit(10, "too large");
    RecordingTarget target;
    Pipeline pipeline(target, {&limit});
    std::string error;
    for (size_t n : c.chunks) {
      if (auto fed = pipeline.feed(Bytes(n, 'x')); !fed) {
        error = fed.error();
        break;
      }
    }
    if (error.empty()) {
      auto finished = pipeline.finish();
      EXPECT_TRUE(finished) << finished.error();
      EXPECT_EQ(target.commits, 1);
    } else {
      EXPECT_EQ(target.commits, 0);
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(target.appended.size(), c.kept);
  }
}

TEST(DownloadPipeline, VerdictsComeInOrderAndTheFirstFailureSpendsThePipeline) {
  const std::string body = "abc";
  const std::string abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  struct Case {
    std::string expected_digest;
    std::string commit_error;
    std::string error;
  };
  const std::vector<Case> cases = {
      {abc_sha256, "", ""},
      {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", "", "mismatch"},
      {abc_sha256.substr(1), "", "mismatch"},
      {"", "", "mismatch"},
      {abc_sha256, "disk full", "disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_digest + " " + c.commit_error);
    DigestMatch<Sha256Hasher> digest(c.expected_digest, "mismatch");
    // Checked after the first: the first's text wins.
    DigestMatch<Sha256Hasher> second(c.expected_digest, "second mismatch");
    RecordingTarget target;
    target.commit_error = c.commit_error;
    Pipeline pipeline(target, {&digest, &second});
    ASSERT_TRUE(pipeline.feed(byte_view(body.substr(0, 1))));
    ASSERT_TRUE(pipeline.feed(byte_view(body.substr(1))));
    auto finished = pipeline.finish();
    EXPECT_EQ(finished ? "" : finished.error(), c.error);
    EXPECT_EQ(target.commits, c.error.empty() || c.error == c.commit_error ? 1 : 0);
    if (!c.error.empty()) {
      // Spent: everything after the first failure fails with its text.
      auto again = pipeline.feed(byte_view("more"));
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error(), c.error);
      EXPECT_EQ(target.appended, Bytes(body.begin(), body.end()));
    }
  }
}

TEST(DownloadPipeline, TheAnnouncedLengthRefusesABodyLongerOrShorterThanAnnounced) {
  struct Case {
    std::vector<std::pair<size_t, std::optional<uint64_t>>> chunks;  // size, announced with it
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{4, 10}, {6, 10}}, ""},
      {{{4, std::nullopt}, {600, std::nullopt}}, ""},  // nothing announced: any length
      {{{4, 10}, {7, 10}}, "wrong length"},            // past it
      {{{4, 10}, {5, 10}}, "wrong length"},            // short of it at the end
      {{}, ""},
      {{{0, 0}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.chunks));
    AnnouncedLength length("wrong length");
    RecordingTarget target;
    Pipeline pipeline(target, {&length});
    Result<void> outcome;
    for (auto [n, announced] : c.chunks)
      if (outcome = pipeline.feed(Bytes(n, 'x'), announced); !outcome)
        break;
    if (outcome)
      outcome = pipeline.finish();
    EXPECT_EQ(outcome ? "" : outcome.error(), c.error);
  }
}

TEST(DownloadPipeline, ADigestGivenAsBytesMatchesOnlyWithAllItsBytesAndTellsTheActualDigest) {
  const std::string body = "abc";
  const Sha1Digest abc = sha1(byte_view(body));
  const std::string abc_hex = "a9993e364706816aba3e25717850c26c9cd0d89d";
  Bytes longer(abc.begin(), abc.end());
  longer.push_back(0);
  for (const Bytes& expected :
       {Bytes(abc.begin(), abc.end()), Bytes(abc.begin(), abc.end() - 1), longer, Bytes()}) {
    DigestMatch<Sha1Hasher> digest(expected, "mismatch");
    RecordingTarget target;
    Pipeline pipeline(target, {&digest});
    EXPECT_EQ(digest.actual_hex(), "");
    ASSERT_TRUE(pipeline.feed(byte_view(body)));
    // The two steps of finish(): the commit only after a passing verdict.
    auto verdict = pipeline.verdict();
    EXPECT_EQ(verdict.has_value(), expected.size() == abc.size());
    EXPECT_EQ(digest.actual_hex(), abc_hex);
    EXPECT_EQ(pipeline.commit().has_value(), verdict.has_value());
    EXPECT_EQ(target.commits, verdict ? 1 : 0);
  }
}

TEST(DownloadPipeline, TheMemoryTargetHandsOutOnlyACommittedBody) {
  MemoryTarget target;
  ASSERT_TRUE(target.append(byte_view("abc")));
  EXPECT_TRUE(target.take().empty());
  ASSERT_TRUE(target.commit());
  EXPECT_EQ(target.take(), Bytes({'a', 'b', 'c'}));
}

class DownloadPipelineHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ca_ = new test::TestCa(test::TestCa::create(dir_->path()));
    fs::create_directories(dir_->path() / "root");
    std::string payload;
    for (int i = 0; i < 500'000; ++i)
      payload += static_cast<char>('a' + i % 26);
    test::write_file(dir_->path() / "root/payload.bin", payload);
    payload_ = new std::string(std::move(payload));
    server_ = new test::TestWebServer(dir_->path() / "root", *ca_);
    auto made = http::Client::create(
        {.low_speed_time = std::chrono::seconds(1), .extra_ca_file = ca_->ca_cert});
    client_ = new http::Client(*made);
  }
  static void TearDownTestSuite() {
    delete client_;
    delete server_;
    delete payload_;
    delete ca_;
    delete dir_;
  }

  static std::string url(const std::string& path) { return server_->https_url(path); }
  static std::string payload_sha256() { return to_hex(sha256(*payload_)); }

  static inline TempDir* dir_ = nullptr;
  static inline test::TestCa* ca_ = nullptr;
  static inline std::string* payload_ = nullptr;
  static inline test::TestWebServer* server_ = nullptr;
  static inline http::Client* client_ = nullptr;
};

TEST_F(DownloadPipelineHttpTest, RunStreamsTheBodyThroughTheChecksAndNamesEachFailure) {
  const uint64_t size = payload_->size();
  struct Case {
    std::string path;
    uint64_t limit;
    std::string digest;
    std::string error;  // empty when the body is kept
  };
  const std::vector<Case> cases = {
      {"/payload.bin", size, payload_sha256(), ""},
      {"/chunked/payload.bin", size, payload_sha256(), ""},
      {"/payload.bin", size - 1, payload_sha256(), "too large"},
      {"/payload.bin", size, std::string(64, '0'), "mismatch"},
      {"/endless", 3 << 20, payload_sha256(), "too large"},
      {"/missing.bin", size, payload_sha256(),
       "download failed: HTTP status client error (404 Not Found) for url (" + url("/missing.bin") +
           ")"},
      {"/status/503", size, payload_sha256(),
       "download failed: HTTP status server error (503 Service Unavailable) for url (" +
           url("/status/503") + ")"},
      {"/stall-body/payload.bin", size, payload_sha256(),
       "download failed: error reading response body for url (" + url("/stall-body/payload.bin") +
           "): Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds"},
      // Not 4xx or 5xx, and nothing fed: the checks give the verdict.
      {"/status/204", size, payload_sha256(), "mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SizeLimit limit(c.limit, "too large");
    DigestMatch<Sha256Hasher> digest(c.digest, "mismatch");
    MemoryTarget body;
    Pipeline pipeline(body, {&limit, &digest});
    auto done = pipeline.run(*client_, http::Request::get(url(c.path)), "download failed: ");
    EXPECT_EQ(done ? "" : done.error(), c.error);
    std::vector<uint8_t> kept = body.take();
    if (c.error.empty())
      EXPECT_EQ(std::string(kept.begin(), kept.end()), *payload_);
    else
      EXPECT_TRUE(kept.empty());
    EXPECT_LE(limit.received(), c.limit);
  }
}

TEST_F(DownloadPipelineHttpTest, AFileTargetReplacesItsFileOnlyWhenEveryCheckPasses) {
  TempDir dir;
  const fs::path file = dir / "blob";
  test::write_file(file, "old content");
  struct Case {
    std::string path;
    std::string digest;
    std::string content;  // of the file afterwards
  };
  const std::vector<Case> cases = {
      {"/payload.bin", std::string(64, '0'), "old content"},
      {"/missing.bin", payload_sha256(), "old content"},
      {"/stall-body/payload.bin", payload_sha256(), "old content"},
      {"/payload.bin", payload_sha256(), *payload_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    {
      auto target = FileTarget::create(file);
      ASSERT_TRUE(target) << target.error();
      DigestMatch<Sha256Hasher> digest(c.digest, "mismatch");
      Pipeline pipeline(*target, {&digest});
      auto done = pipeline.run(*client_, http::Request::get(url(c.path)), "download failed: ");
      EXPECT_EQ(done.has_value(), c.content == *payload_);
    }
    auto kept = test::read_file_bytes(file);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), c.content);
    // The temporary is gone whatever the outcome.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace qz::download

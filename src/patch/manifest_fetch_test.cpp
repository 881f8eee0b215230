#include "patch/manifest_fetch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/http_client.h"
#include "patch/testing/peer_manifest.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::patch {
namespace {

namespace fs = std::filesystem;
using testing::EncryptedEntry;
using testing::ManifestFiles;

const std::string kHashA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kHashB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

TEST(ManifestUrl, EncodesEachSegmentOfTheTrimmedPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"manifest.qzc", "http://h/m/manifest.qzc"},
      {" \tmanifest.qzc \n", "http://h/m/manifest.qzc"},
      {"dev/beta channel.qzc", "http://h/m/dev/beta%20channel.qzc"},
      {"a?b#c", "http://h/m/a%3Fb%23c"},
      {"100%/x+y&z=~_-.", "http://h/m/100%25/x%2By%26z%3D~_-."},
      {"Ünï", "http://h/m/%C3%9Cn%C3%AF"},
      {"...", "http://h/m/..."},
  };
  for (const auto& [path, url] : cases)
    EXPECT_EQ(manifest_url("http://h/m", path), url) << path;
}

TEST(ManifestUrl, RefusesPathsThatCouldLeaveTheManifestFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../x", "unsafe path \"../x\": \".\" and \"..\" are not allowed"},
      {"a/../b", "unsafe path \"a/../b\": \".\" and \"..\" are not allowed"},
      {" ./x ", "unsafe path \"./x\": \".\" and \"..\" are not allowed"},
      {"/abs", "unsafe path \"/abs\": "},
      {"a//b", "unsafe path \"a//b\": "},
      {"a/", "unsafe path \"a/\": "},
      {"a\\..\\b", "unsafe path \"a\\\\..\\\\b\": "},
      {"", "unsafe path \"\": "},
      {"   ", "unsafe path \"\": "},
  };
  for (const auto& [path, text] : cases) {
    auto url = manifest_url("http://h/m", path);
    ASSERT_FALSE(url) << path;
    EXPECT_TRUE(url.error().starts_with(text)) << path << ": " << url.error();
  }
}

class ManifestFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = std::make_shared<http::Client>(
        http::Client::create({.low_speed_time = std::chrono::seconds(5)}).value());
  }

  std::string url(const std::string& name) { return service_->url("/manifests/" + name); }

  void serve(const std::string& name, uint32_t version, const ManifestFiles& files) {
    testing::write_sealed_manifest(served_ / "manifests" / name, version, files);
  }

  void faults(const std::string& json) { service_->set_faults(json); }

  Result<std::optional<gamefiles::SplitManifest>> fetch(const std::string& name) {
    return fetch_manifest(*client_, url(name), [this] { return cancel_.load(); });
  }

  std::string failure(const std::string& name) {
    auto got = fetch(name);
    EXPECT_FALSE(got) << name;
    return got ? "<fetched>" : got.error();
  }

  TempDir dir_;
  fs::path served_ = dir_ / "served";
  fs::path control_ = dir_ / "control";
  std::unique_ptr<test::TestContentService> service_ = [this] {
    fs::create_directories(served_ / "manifests");
    fs::create_directories(control_);
    return std::make_unique<test::TestContentService>(served_, control_);
  }();
  std::shared_ptr<http::Client> client_;
  std::atomic<bool> cancel_{false};
};

TEST_F(ManifestFetchTest, DecodesAndSplitsWhatTheServiceSealed) {
  serve("manifest.qzc", 42,
        {{"data/a.pak", kHashA}, {"data\\b.pak", EncryptedEntry{"key", kHashA, kHashB}}});
  auto got = fetch("manifest.qzc");
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->version, 42u);
  EXPECT_EQ((*got)->own_hashes,
            (std::map<std::string, std::string>{{"data/a.pak", kHashA}, {"data\\b.pak", kHashA}}));
  EXPECT_EQ((*got)->encrypted_entries,
            (std::map<std::string, gamefiles::EncryptedBlob>{{"data\\b.pak", {kHashB, "key"}}}));

  serve("empty.qzc", 7, {});
  got = fetch("empty.qzc");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->version, 7u);
  EXPECT_TRUE((*got)->own_hashes.empty());
}

TEST_F(ManifestFetchTest, AnEncodedPathReachesTheFileOfThatName) {
  serve("dev/a?b#c 100%.qzc", 5, {{"a", kHashA}});
  auto address = manifest_url(service_->url("/manifests"), " dev/a?b#c 100%.qzc ");
  ASSERT_TRUE(address) << address.error();
  auto got = fetch_manifest(*client_, *address, [] { return false; });
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->version, 5u);
}

TEST_F(ManifestFetchTest, StatusesOutside2xxCarryTheirPhraseAndBody) {
  faults(R"({"/manifests/nope.qzc": {"statuses": [404], "body": "nope"},
             "/manifests/odd.qzc": {"statuses": [599]},
             "/manifests/moved.qzc": {"statuses": [304], "body": ""}})");
  EXPECT_EQ(failure("nope.qzc"), "Failed to fetch manifest (404 Not Found): nope");
  EXPECT_EQ(failure("odd.qzc"), "Failed to fetch manifest (599 <unknown status code>): fault 599");
  EXPECT_EQ(failure("moved.qzc"), "Failed to fetch manifest (304 Not Modified): ");
  EXPECT_EQ(failure("missing.qzc"), "Failed to fetch manifest (404 Not Found): no such file");
}

TEST_F(ManifestFetchTest, ManifestsThatDoNotOpenOrCheckAreRefused) {
  serve("good.qzc", 1, {{"a", kHashA}});
  const auto sealed = test::read_file_bytes(served_ / "manifests" / "good.qzc");
  auto garbled = sealed;
  garbled[20] ^= 0x01;
  test::write_file(served_ / "manifests" / "garbled.qzc", garbled);
  test::write_file(served_ / "manifests" / "truncated.qzc",
                   std::span(sealed.data(), sealed.size() - 1));
  test::write_file(served_ / "manifests" / "short.qzc", std::span(sealed.data(), 11));
  test::write_file(served_ / "manifests" / "empty-body.qzc", "");
  // Sealed under another key: the tag does not verify.
  test::write_file(served_ / "manifests" / "other-key.qzc", [&] {
    auto bytes = sealed;
    for (size_t i = 12; i < bytes.size(); ++i)
      bytes[i] ^= 0x5A;
    return bytes;
  }());
  for (const char* name : {"garbled.qzc", "truncated.qzc", "other-key.qzc"})
    EXPECT_EQ(failure(name), "") << name;
  EXPECT_EQ(failure("short.qzc"), "Manifest too short to contain a nonce");
  EXPECT_EQ(failure("empty-body.qzc"), "Manifest too short to contain a nonce");

  const std::vector<std::pair<ManifestFiles, std::string>> refused = {
      {{{"../escape", kHashA}}, "Invalid manifest: unsafe path \"../escape\""},
      {{{"/abs", kHashA}}, "Invalid manifest: unsafe path \"/abs\""},
      {{{"a/../../b", kHashA}}, "Invalid manifest: unsafe path \"a/../../b\""},
      {{{"ok", kHashA}, {"x", "../Quor/x"}}, "Invalid manifest: unsafe blob name \"../Quor/x\""},
      {{{"x", EncryptedEntry{"k", kHashA, "../x"}}}, "Invalid manifest: unsafe blob name \"../x\""},
  };
  for (const auto& [files, text] : refused) {
    serve("bad.qzc", 1, files);
    const std::string got = failure("bad.qzc");
    EXPECT_TRUE(got.starts_with(text)) << got;
  }
}

TEST_F(ManifestFetchTest, BodiesOverTheCapAreRefusedWithBoundedMemory) {
  serve("long.qzc", 1, {{"a", kHashA}});
  faults(R"({"/manifests/endless.qzc": {"endless": true},
             "/manifests/long.qzc": {"content_length": 134217729}})");
  const std::string cap = "Failed to fetch manifest: more than 134217728 bytes";
  // Announced too long: refused before the body.
  EXPECT_EQ(failure("long.qzc"), cap);

  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(failure("endless.qzc"), cap);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // The body is kept up to the cap and no further: the peak holds the full buffer and the half
  // one it grew from (and, in sanitizer builds, freed buffers held back for checking), far from
  // what an endless body would take. ru_maxrss is in KiB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 3 * 128 * 1024);
}

TEST_F(ManifestFetchTest, ACancelEndsTheFetchWithoutAFailure) {
  serve("stalled.qzc", 1, {{"a", kHashA}});
  faults(R"({"/manifests/stalled.qzc": {"stall_after": 4},
             "/manifests/gone.qzc": {"statuses": [404]}})");
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel_ = true;
  });
  // Without the cancel, the client's low-speed abort would end the stalled body with a failure.
  auto got = fetch("stalled.qzc");
  canceller.join();
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(*got);

  // A cancel seen once the answer is in wins over what the answer says.
  got = fetch("gone.qzc");
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(*got);
}

TEST_F(ManifestFetchTest, ATransportFailureGivesTheClientsText) {
  const uint16_t port = test::free_port();
  auto got = fetch_manifest(*client_, "http://127.0.0.1:" + std::to_string(port) + "/m.qzc",
                            [] { return false; });
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("error sending request for url (http://127.0.0.1:"))
      << got.error();
}

}  // namespace
}  // namespace qz::patch

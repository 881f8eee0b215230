#include "patch/single_file_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core_test_fixture.h"
#include "app/patcher_state.h"
#include "base/hash.h"
#include "base/http_client.h"
#include "testing/environment.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::patch {
namespace {

namespace fs = std::filesystem;

std::string sha1_hex(std::string_view bytes) {
  return to_hex(sha1(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
}

class SingleFileDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(served_ / "single");
    fs::create_directories(control_);
    state_.single_file_base_url = Scrambled::of(service_->url("/single"));
    state_.http = std::make_shared<http::Client>(
        http::Client::create({.low_speed_time = std::chrono::seconds(1)}).value());
  }

  // A blob on the server; answers its name.
  std::string serve(const std::string& bytes) {
    std::string blob = sha1_hex(bytes);
    test::write_file(served_ / "single" / blob, bytes);
    return blob;
  }

  TempDir dir_;
  fs::path served_ = dir_ / "served";
  fs::path control_ = dir_ / "control";
  std::unique_ptr<test::TestContentService> service_ = [this] {
    fs::create_directories(served_);
    fs::create_directories(control_);
    return std::make_unique<test::TestContentService>(served_, control_);
  }();
  TempDir store_dir_;
  app::PatcherState state_ = app::new_patcher_state(dir_.path(),
                                                    dir_.path(),
                                                    nullptr,
                                                    app::testing::open_store(store_dir_.path()));
};

TEST_F(SingleFileDownloadTest, PutsTheCheckedBodyInPlaceOfTheTarget) {
  const std::string blob = serve("new content");
  struct Case {
    std::string name;
    std::string before;  // the target's content beforehand; "-" for none
    bool read_only;
    bool stale_temporary;
  };
  const std::vector<Case> cases = {
      {"fresh", "-", false, false},
      {"replaced", "old", false, false},
      {"read-only replaced", "old", true, false},
      {"stale temporary removed", "old", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_ / c.name / "deeper" / "x.pak";
    if (c.before != "-") {
      fs::create_directories(target.parent_path());
      test::write_file(target, c.before);
    }
    if (c.read_only)
      fs::permissions(target, fs::perms::owner_read);
    if (c.stale_temporary)
      test::write_file(target.string() + ".quor-tmp", "half a body");
    auto done = download_file(blob, target, state_);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(test::read_file(target), "new content");
    EXPECT_EQ(test::names_in(target.parent_path()), std::vector<std::string>{"x.pak"});
  }
}

TEST_F(SingleFileDownloadTest, AFailureLeavesTheTargetAsItWasAndNoTemporary) {
  const std::string blob = serve("the right bytes");
  const std::string wrong = sha1_hex("something else");
  test::write_file(served_ / "single" / wrong, "not what its name says");
  const std::string upper = [&] {
    std::string name = blob;
    for (char& ch : name)
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    test::write_file(served_ / "single" / name, "the right bytes");
    return name;
  }();
  const std::string url = service_->url("/single/" + blob);
  struct Case {
    std::string name;
    std::string blob;
    std::string faults;
    std::string error;  // "{url}" stands for the address
  };
  const std::vector<Case> cases = {
      {"404", std::string(40, 'a'), "{}", "HTTP 404"},
      {"500", blob, R"({"*": {"statuses": [500]}})", "HTTP 500"},
      {"wrong bytes", wrong, "{}",
       "hash mismatch: expected " + wrong + ", got " + sha1_hex("not what its name says")},
      {"upper-case name", upper, "{}", "hash mismatch: expected " + upper + ", got " + blob},
      {"broken body", blob, R"({"*": {"close_after": 5}})",
       "error reading response body for url ({url}): "},
      {"unsafe name", "../x", "{}", "unsafe blob name \"../x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->set_faults(c.faults);
    const fs::path target = dir_ / "game" / "x.pak";
    fs::create_directories(target.parent_path());
    test::write_file(target, "old");
    const size_t asked = service_->requests().size();
    auto done = download_file(c.blob, target, state_);
    ASSERT_FALSE(done);
    std::string expected = c.error;
    if (size_t at = expected.find("{url}"); at != std::string::npos)
      expected.replace(at, 5, url);
    EXPECT_TRUE(done.error().starts_with(expected)) << done.error();
    EXPECT_EQ(test::read_file(target), "old");
    EXPECT_EQ(test::names_in(target.parent_path()), std::vector<std::string>{"x.pak"});
    EXPECT_EQ(service_->requests().size() - asked, c.name == "unsafe name" ? 0u : 1u);
  }

  // Neither renamed over nor removed: a directory where the file should go.
  service_->set_faults("{}");
  fs::create_directories(dir_ / "taken" / "x.pak" / "inside");
  auto done = download_file(blob, dir_ / "taken" / "x.pak", state_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Is a directory (os error 21)");
  EXPECT_EQ(test::names_in(dir_ / "taken"), std::vector<std::string>{"x.pak"});
  EXPECT_EQ(test::names_in(dir_ / "taken" / "x.pak"), std::vector<std::string>{"inside"});
}

TEST_F(SingleFileDownloadTest, TheProxyFromTheEnvironmentCarriesTheRequest) {
  TempDir proxy_dir;
  test::TestTinyproxy proxy(proxy_dir.path());
  test::ScopedEnv env("http_proxy", proxy.url());
  // The environment is read when a transfer is set up: a client made before works too.
  const std::string blob = serve("through the proxy");
  ASSERT_TRUE(download_file(blob, dir_ / "p.pak", state_));
  EXPECT_EQ(test::read_file(dir_ / "p.pak"), "through the proxy");
  EXPECT_NE(proxy.log_text().find("GET " + service_->url("/single/" + blob)), std::string::npos);
}

}  // namespace
}  // namespace qz::patch

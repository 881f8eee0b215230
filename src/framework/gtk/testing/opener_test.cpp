// "plugin:opener|open_url" under a test desktop: a temporary XDG_DATA_HOME holds a .desktop
// handler for http(s) addresses that records its argument, and XDG_CONFIG_HOME makes it the
// default. GIO reads these once, so they are set before any test starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "framework/gtk/testing/gui_test_support.h"
#include "testing/child.h"
#include "testing/temp_dir.h"

namespace qz::framework::gtk::testing {
namespace {

using test::eventually;

std::unique_ptr<TempDir> g_desktop_dir;
std::filesystem::path g_desktop;

class TestDesktop : public ::testing::Environment {
 public:
  void SetUp() override {
    g_desktop_dir = std::make_unique<TempDir>();
    g_desktop = g_desktop_dir->path();
    auto apps = g_desktop / "data" / "applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(g_desktop / "config");
    auto recorder = g_desktop / "record-url";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '"
                            << (g_desktop / "opened.txt").string() << "'\n";
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    std::ofstream(apps / "qz-test-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Address recorder\nNoDisplay=true\n"
        << "Exec=" << recorder.string() << " %u\n"
        << "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(g_desktop / "config" / "mimeapps.list")
        << "[Default Applications]\n"
        << "x-scheme-handler/http=qz-test-recorder.desktop\n"
        << "x-scheme-handler/https=qz-test-recorder.desktop\n";
    setenv("XDG_DATA_HOME", (g_desktop / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_desktop / "config").c_str(), 1);
  }
  void TearDown() override { g_desktop_dir.reset(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new TestDesktop);

std::string opened() {
  std::ifstream in(g_desktop / "opened.txt");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(WebviewTest, TheOpenerHandsScopedAddressesToTheDesktopHandler) {
  QZ_START_OR_SKIP();
  drive([&] {
    wait_ready();
    const std::string address = "https://example.test/Account/#arsenal?a=1&b='x y'";
    EXPECT_EQ(page("return await qz.invoke('plugin:opener|open_url', {url: " +
                   nlohmann::json(address).dump() + "})"),
              nullptr);
    EXPECT_TRUE(eventually([&] { return opened() == address + "\n"; })) << opened();

    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)",
                                "data:text/html,<b>x</b>", "HTTPS://example.test/", " https://x"}) {
      EXPECT_EQ(rejection("qz.invoke('plugin:opener|open_url', {url: " +
                          nlohmann::json(refused).dump() + "})"),
                std::string("Not allowed to open url ") + refused);
    }
  });
  EXPECT_EQ(opened(), "https://example.test/Account/#arsenal?a=1&b='x y'\n");
}

// The backend's opener knows no scope: the callers choose the address.
TEST_F(WebviewTest, TheBackendOpenerWaitsForTheDesktopsAnswerOnAnyThread) {
  QZ_START_OR_SKIP();
  const std::string from_task = "https://id.example.test/auth?client_id=a&state=b";
  const std::string from_main = "https://id.example.test/end?x=%20";
  drive([&] {
    wait_ready();
    const size_t before = opened().size();
    EXPECT_TRUE(app_->handle()->open_url(from_task));
    Result<void> on_main_thread;
    on_main(*app_, [&] { on_main_thread = app_->handle()->open_url(from_main); });
    EXPECT_TRUE(on_main_thread) << on_main_thread.error();
    EXPECT_TRUE(eventually([&] {
      const std::string now = opened().substr(before);
      return now == from_task + "\n" + from_main + "\n" ||
             now == from_main + "\n" + from_task + "\n";
    })) << opened();

    auto unhandled = app_->handle()->open_url("qz-unhandled-scheme://x");
    ASSERT_FALSE(unhandled);
    EXPECT_EQ(unhandled.error(), "Operation not supported");
  });
}

}  // namespace
}  // namespace qz::framework::gtk::testing

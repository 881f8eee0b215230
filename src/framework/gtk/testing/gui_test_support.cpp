#include "framework/gtk/testing/gui_test_support.h"

#include <thread>

namespace qz::framework::gtk::testing {

void WebviewTest::SetUp() {
  log_ = std::make_shared<StandInLog>();
}

void WebviewTest::TearDown() {
  app_.reset();
}

bool WebviewTest::start(const std::function<void(AppOptions&)>& edit) {
  AppOptions options = stand_in_options(dir_, log_);
  if (edit)
    edit(options);
  auto app = WebviewApp::create(std::move(options));
  if (!app) {
    not_started_ = app.error();
    EXPECT_EQ(app.error(), "cannot open the display");
    return false;
  }
  app_ = std::move(*app);
  return true;
}

int WebviewTest::drive(const std::function<void()>& steps) {
  std::thread driver([&] {
    steps();
    app_->handle()->exit(0);
  });
  int status = app_->run();
  driver.join();
  return status;
}

void WebviewTest::wait_ready(const std::string& label) {
  auto ready = wait_until(*app_, label, "return window.qzReady === true");
  ASSERT_TRUE(ready) << ready.error();
}

nlohmann::json WebviewTest::page(const std::string& body, const std::string& label) {
  auto result = eval(*app_, label, body);
  EXPECT_TRUE(result) << result.error() << "\nin: " << body;
  return result ? *result : nlohmann::json();
}

nlohmann::json WebviewTest::rejection(const std::string& call, const std::string& label) {
  return page(
      "try { return 'resolved: ' + JSON.stringify(await " + call + "); } catch (e) { return e; }",
      label);
}

}  // namespace qz::framework::gtk::testing

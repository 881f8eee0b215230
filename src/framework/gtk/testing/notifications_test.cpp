// Desktop notifications against a real notification service: dunst on the private X server and
// the session bus of the test run (dbus-run-session), watched by dbus-monitor. Without a session
// bus the tests skip; the test run without one (framework_gtk_gui) leaves them out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "framework/gtk/testing/gui_test_support.h"
#include "testing/child.h"
#include "testing/command.h"

namespace qz::framework::gtk::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIdentifier = "org.example.qztest";

// A program whose output the test reads, ended with the test.
struct Watched {
  test::Child child;
  ~Watched() { test::end_child(child); }
};

// The lines of the Notify call that `monitor` reports, up to its last argument (the hints'
// "desktop-entry" value).
std::vector<std::string> notify_call(const test::Child& monitor) {
  std::vector<std::string> lines;
  bool in_call = false;
  while (auto line = test::read_line(monitor.out, 60s)) {
    if (line->find("member=Notify") != std::string::npos)
      in_call = true;
    if (!in_call)
      continue;
    lines.push_back(*line);
    if (lines.size() >= 2 && lines[lines.size() - 2].find("\"desktop-entry\"") != std::string::npos)
      break;
  }
  return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos)
      return true;
  return false;
}

TEST_F(WebviewTest, NotificationsReachTheDesktopsServiceAndItsClickRunsOnTheMainThread) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
    GTEST_SKIP() << "no session bus";
  QZ_START_OR_SKIP([](AppOptions& options) { options.identifier = kIdentifier; });
  test::PeerProcess dunst({"dunst"});
  ASSERT_TRUE(test::eventually([] { return test::run_command("dunstctl is-paused").status == 0; }))
      << "dunst never took the notification service";
  auto monitor = test::spawn({"dbus-monitor", "interface='org.freedesktop.Notifications'"});
  ASSERT_TRUE(monitor);
  Watched watched{*monitor};
  // It watches once it reports a question to the service; asked again each round until it does.
  bool watching = false;
  for (int round = 0; round < 100 && !watching; ++round) {
    test::run_command(
        "dbus-send --session --print-reply --dest=org.freedesktop.Notifications "
        "/org/freedesktop/Notifications org.freedesktop.Notifications.GetServerInformation");
    watching = test::read_line(monitor->out, 1s).has_value();
  }
  ASSERT_TRUE(watching) << "dbus-monitor never reported";

  std::shared_ptr<AppHandle> app = app_->handle();
  auto clicked = std::make_shared<std::promise<bool>>();
  auto heard = std::make_shared<std::vector<nlohmann::json>>();  // main thread
  app->listen("chat_notification_click", [heard](std::string_view, const nlohmann::json& payload) {
    heard->push_back(payload);
  });
  drive([&] {
    wait_ready();
    app->notify(
        {.title = "Charlie \u00b7 Wolves", .body = "hey alpha <b>&", .on_click = [app, clicked] {
           if (auto main = app->get_window("main")) {
             (void)main->unminimize();
             (void)main->set_focus();
           }
           app->emit("chat_notification_click", AnswerJson("guild-Wolves"));
           app->run_on_main([clicked] { clicked->set_value(true); });
         }});
    const std::vector<std::string> call = notify_call(*monitor);
    std::string text;
    for (const std::string& line : call)
      text += line + "\n";
    EXPECT_TRUE(has_line(call, std::string("string \"") + kIdentifier + "\"")) << text;
    EXPECT_TRUE(has_line(call, "string \"Charlie \u00b7 Wolves\"")) << text;
    EXPECT_TRUE(has_line(call, "string \"hey alpha &lt;b&gt;&amp;\"")) << text;
    EXPECT_TRUE(has_line(call, "string \"default\"")) << text;
    ASSERT_GE(call.size(), 2u);
    EXPECT_NE(call.back().find(std::string("string \"") + kIdentifier + "\""), std::string::npos)
        << "the desktop-entry hint: " << text;

    ASSERT_EQ(test::run_command("dunstctl action 0").status, 0);
    ASSERT_EQ(clicked->get_future().wait_for(120s), std::future_status::ready);
    std::promise<bool> focused;
    app->any_window_focused([&](bool yes) { focused.set_value(yes); });
    EXPECT_TRUE(focused.get_future().get()) << "\"main\" has the focus after the click";
  });
  EXPECT_EQ(*heard, std::vector<nlohmann::json>{"guild-Wolves"});
}

TEST_F(WebviewTest, WithoutASessionBusANotificationIsDroppedQuietly) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr)
    GTEST_SKIP() << "a session bus is there";
  QZ_START_OR_SKIP([](AppOptions& options) { options.identifier = kIdentifier; });
  drive([&] {
    wait_ready();
    app_->handle()->notify({.title = "t", .body = "b", .on_click = [] { ADD_FAILURE(); }});
    std::promise<void> ran;
    app_->handle()->run_on_main([&] { ran.set_value(); });
    ran.get_future().wait();
  });
}

}  // namespace
}  // namespace qz::framework::gtk::testing

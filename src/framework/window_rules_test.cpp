#include "framework/window_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "framework/names.h"

namespace qz::framework {
namespace {

TEST(WindowRules, AddressesOpenTheApplicationsPagesOrRemotePages) {
  struct Case {
    const char* url;
    const char* opens;
    bool remote;
  };
  const Case cases[] = {
      {"index.html", "qzapp://localhost/", false},
      {"", "qzapp://localhost/", false},
      {"/index.html", "qzapp://localhost/", false},
      {"/hotkeys", "qzapp://localhost/hotkeys", false},
      {"log", "qzapp://localhost/log", false},
      {"qzapp://localhost/log", "qzapp://localhost/log", false},
      {"https://chat.example.test/embed/#x", "https://chat.example.test/embed/#x", true},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/", true},
  };
  for (const auto& c : cases) {
    auto address = window_address(c.url);
    ASSERT_TRUE(address) << c.url;
    EXPECT_EQ(address->url, c.opens) << c.url;
    EXPECT_EQ(address->remote, c.remote) << c.url;
  }
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x",
                              "//evil.test/", "qzapp://other/", "a:b"}) {
    EXPECT_EQ(window_address(refused).error(),
              std::string("window address ") + refused +
                  " is neither a page of the application nor an http(s) address");
  }
}

TEST(WindowRules, LabelsAndSizesMustBeUsable) {
  WindowConfig config;
  config.label = "log_view";
  config.url = "/log";
  EXPECT_TRUE(check_window_config(config));
  for (const char* label : {"", "a b", "chat\n", "é"}) {
    config.label = label;
    EXPECT_FALSE(check_window_config(config)) << label;
  }
  config.label = "main";
  for (double size : {0.0, -1.0, double(NAN), double(INFINITY), 1e9}) {
    config.width = size;
    EXPECT_EQ(check_window_config(config).error(), "invalid size for window \"main\"");
  }
  config.width = 100;
  config.min_width = 0;
  EXPECT_FALSE(check_window_config(config));
}

TEST(WindowRules, OwnPagesAreThoseOfTheApplicationsOrigin) {
  EXPECT_TRUE(is_own_page("qzapp://localhost"));
  EXPECT_TRUE(is_own_page("qzapp://localhost/hotkeys"));
  EXPECT_FALSE(is_own_page("qzapp://localhost.evil/"));
  EXPECT_FALSE(is_own_page("qzapp://localhostx/"));
  EXPECT_FALSE(is_own_page("http://localhost/"));
  EXPECT_FALSE(is_own_page(""));
}

TEST(WindowRules, NavigationsStayOnTheApplicationsPagesOrInFrames) {
  using enum NavigationCause;
  constexpr std::string_view here = "qzapp://localhost/hotkeys";
  struct Case {
    std::string_view url;
    NavigationCause cause;
    bool allowed;
  };
  const Case cases[] = {
      {"qzapp://localhost/", kLauncher, true},
      {"qzapp://localhost/hotkeys", kReload, true},
      {"qzapp://localhost/", kBackForward, true},
      {"qzapp://localhost/hotkeys#section", kOther, true},
      {"qzapp://localhost/hotkeys", kOther, false},
      {"qzapp://localhost/log", kOther, false},
      {"qzapp://localhost/log#section", kOther, false},
      {"http://127.0.0.1:9/embed/", kOther, true},
      {"https://chat.example.test/embed/#x", kOther, true},
      {"about:srcdoc", kOther, false},
      {"about:srcdoc", kBackForward, false},
      {"about:blank", kOther, false},
      {"about:blank", kLauncher, false},
      {"data:text/html,x", kOther, false},
      {"javascript:alert(1)", kOther, false},
      {"file:///etc/passwd", kBackForward, false},
      {"qzapp://other/", kLauncher, false},
      {"qzapp://localhost.evil/", kReload, false},
      {"blob:qzapp://localhost/1", kOther, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(may_navigate({.url = c.url, .current_url = here, .cause = c.cause}), c.allowed)
        << c.url << " " << static_cast<int>(c.cause);
  }
}

TEST(WindowRules, TopFrameContentRulesAreJson) {
  auto rules = nlohmann::json::parse(top_frame_content_rules());
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0]["action"]["type"], "block");
  EXPECT_EQ(rules[1]["trigger"]["url-filter"], "^qzapp://localhost/");
  EXPECT_EQ(rules[1]["action"]["type"], "ignore-previous-rules");
}

TEST(Names, AreLettersDigitsAndAFewMarks) {
  for (const char* good : {"main", "log_view", "busy_state_changed", "login-success", "a/b:c"}) {
    EXPECT_TRUE(is_valid_name(good)) << good;
  }
  for (const char* bad : {"", "a b", "a.b", "a\"b", "ä"})
    EXPECT_FALSE(is_valid_name(bad)) << bad;
}

}  // namespace
}  // namespace qz::framework

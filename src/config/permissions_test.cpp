/*
 * Checks the access decision and the opener scope from outside, through the public functions. A
 * parameterized suite runs one call per case and compares both the outcome and the refusal text. A
 * separate test walks the whole table and ties it to the capability in both directions: each grant
 * names a permission of the capability, and each permission has at least one grant. The opener
 * cases are a plain list of addresses with the expected answers.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "config/app_config.h"

namespace qz::config {
namespace {

// One call and its expected outcome. The strings are owned, so the string_view constant for the
// channel fetch has to be converted explicitly in the list below.
struct AccessCase {
  std::string command;
  std::string window;
  PageOrigin origin;
  bool allowed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AccessCase. Without it a failure would show the raw bytes of the struct. A case prints as:
// plugin:app|version from "main" (remote page).
void PrintTo(const AccessCase& c, std::ostream* os) {
  *os << c.command << " from \"" << c.window << '"'
      << (c.origin == PageOrigin::kOwn ? "" : " (remote page)");
}

class CommandAccess : public testing::TestWithParam<AccessCase> {};

// The body runs once for each case of the suite below, and each run is reported as a test of its
// own.
TEST_P(CommandAccess, AdmitsOrRefusesWithTheAclText) {
  const AccessCase& c = GetParam();
  Result<void> result = check_command_access(c.command, c.window, c.origin);
  SCOPED_TRACE(testing::PrintToString(c));
  if (c.allowed) {
    // The streamed error() is evaluated only when the expectation fails, that is, when there is an
    // error to read.
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    // ASSERT rather than EXPECT, because the next line reads the error and must not run on a
    // success.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Command " + c.command + " not allowed by ACL");
  }
}

// Short names for the case list; the enum is scoped, so its values need the qualifier elsewhere.
constexpr PageOrigin kOwn = PageOrigin::kOwn;
constexpr PageOrigin kRemote = PageOrigin::kRemote;

// Most groups pair an admitted call with close relatives that must be refused, so a check grown
// too loose shows up as well as one grown too strict. The label "*" is refused because patterns
// belong to the table; a label is plain text. Likewise "main2" shows that a label must match as a
// whole and not just by its beginning. To cover a new grant, add a case that passes and a
// neighbour that does not.
INSTANTIATE_TEST_SUITE_P(
    Table,
    CommandAccess,
    testing::Values(
        // The layout's version label, in every window that shows a page.
        AccessCase{"plugin:app|version", "main", kOwn, true},
        AccessCase{"plugin:app|version", "hotkeys", kOwn, true},
        AccessCase{"plugin:app|version", "log_view", kOwn, true},
        AccessCase{"plugin:app|version", "login_window", kOwn, true},
        AccessCase{"plugin:app|version", "daziruda_webview", kOwn, true},
        // Window commands: the launcher page resizes itself, the key-binding page closes.
        AccessCase{"plugin:window|set_size", "main", kOwn, true},
        AccessCase{"plugin:window|outer_position", "main", kOwn, true},
        AccessCase{"plugin:window|close", "hotkeys", kOwn, true},
        AccessCase{"plugin:window|internal_toggle_maximize", "main", kOwn, true},
        AccessCase{"plugin:window|hide", "main", kOwn, false},
        AccessCase{"plugin:window|hide", "hotkeys", kOwn, false},
        AccessCase{"plugin:window|show", "main", kOwn, false},
        AccessCase{"plugin:window|set_focus", "main", kOwn, false},
        AccessCase{"plugin:window|minimize", "main", kOwn, false},
        AccessCase{"plugin:window|set_title", "main", kOwn, false},
        AccessCase{"plugin:window|create", "main", kOwn, false},
        AccessCase{"plugin:webview|create_webview_window", "main", kOwn, false},
        // Events only in the capability's windows; labels match exactly.
        AccessCase{"plugin:event|listen", "main", kOwn, true},
        AccessCase{"plugin:event|unlisten", "hotkeys", kOwn, true},
        AccessCase{"plugin:event|listen", "chat", kOwn, false},
        AccessCase{"plugin:event|listen", "overlay", kOwn, false},
        AccessCase{"plugin:event|listen", "", kOwn, false},
        AccessCase{"plugin:event|listen", "Main", kOwn, false},
        AccessCase{"plugin:event|listen", "main2", kOwn, false},
        AccessCase{"plugin:event|listen", "*", kOwn, false},
        // No dialog or deep-link command, no shell command but execute.
        AccessCase{"plugin:dialog|message", "main", kOwn, false},
        AccessCase{"plugin:dialog|open", "main", kOwn, false},
        AccessCase{"plugin:deep-link|get_current", "main", kOwn, false},
        AccessCase{"plugin:deep-link|register", "main", kOwn, false},
        AccessCase{"plugin:shell|execute", "main", kOwn, true},
        AccessCase{"plugin:shell|open", "main", kOwn, false},
        AccessCase{"plugin:shell|spawn", "main", kOwn, false},
        AccessCase{"plugin:opener|open_url", "main", kOwn, true},
        AccessCase{"plugin:opener|open_path", "main", kOwn, false},
        AccessCase{"plugin:updater|download_and_install", "main", kOwn, true},
        // Near-miss keys are not keys.
        AccessCase{"plugin:app|version ", "main", kOwn, false},
        AccessCase{"plugin:App|version", "main", kOwn, false},
        AccessCase{"plugin:core:app|version", "main", kOwn, false},
        AccessCase{"plugin:", "main", kOwn, false},
        // Application commands pass from own pages in any window, never from remote ones.
        AccessCase{"get_busy_state", "main", kOwn, true},
        AccessCase{"get_busy_state", "chat", kOwn, true},
        AccessCase{"get_busy_state", "some-window", kOwn, true},
        AccessCase{"get_busy_state", "main", kRemote, false},
        AccessCase{"get_busy_state", "chat", kRemote, false},
        AccessCase{"plugin:app|version", "main", kRemote, false},
        // Progress channels: always fetched by own pages, never by remote ones.
        AccessCase{std::string(kChannelFetchCommand), "main", kOwn, true},
        AccessCase{std::string(kChannelFetchCommand), "chat", kOwn, true},
        AccessCase{std::string(kChannelFetchCommand), "chat", kRemote, false}));

TEST(PermissionTable, HoldsTheCapabilitysCommandsByPlugin) {
  const PermissionTable& table = permission_table();
  std::map<std::string, int> per_plugin;
  for (const AllowedCommand& command : table.allowed) {
    std::string_view key = command.key;
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // The bar separates the plugin from its command; without it the length computed below would be
    // meaningless.
    size_t bar = key.find('|');
    ASSERT_NE(bar, std::string_view::npos) << key;
    // "plugin:" has 7 characters. In "plugin:app|version" the bar is at 10, so 3 characters are
    // taken from position 7, giving "app".
    ++per_plugin[std::string(key.substr(7, bar - 7))];
    // Every grant comes from one of the capability's permissions, and works.
    EXPECT_NE(std::ranges::find(kCapability.permissions, command.permission),
              kCapability.permissions.end())
        << key;
    // Any one of the capability's windows would do, since all grants share the same window list.
    // Looking up every key this way also exercises the binary search at each position of the
    // table.
    EXPECT_TRUE(check_command_access(key, "log_view", PageOrigin::kOwn)) << key;
  }
  // These counts add up to the 103 checked below. Adding or removing a command means changing its
  // plugin's count here, the total, and the size of the array that holds the table.
  std::map<std::string, int> expected{
      {"app", 8},       {"event", 4}, {"image", 5}, {"menu", 22},   {"opener", 2},  {"path", 8},
      {"resources", 1}, {"shell", 1}, {"tray", 12}, {"updater", 4}, {"webview", 5}, {"window", 31}};
  EXPECT_EQ(per_plugin, expected);
  EXPECT_EQ(table.allowed.size(), 103u);
  // Every permission of the capability grants something.
  for (std::string_view permission : kCapability.permissions)
    EXPECT_TRUE(std::ranges::any_of(table.allowed, [&](const auto& c) {
      // The reverse of the check in the loop: a permission listed in the capability but missing
      // from the table would go unnoticed there.
      return c.permission == permission;
    })) << permission;
}

TEST(OpenerScope, AdmitsWebMailAndPhoneAddressesOnly) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://quorzunt.example/Account/#arsenal", true},
      {"https://", true},
      {"http://127.0.0.1:8080/x", true},
      {"mailto:support@quorzunt.example", true},
      {"tel:+441234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"HTTPS://quorzunt.example/", false},
      {" https://quorzunt.example/", false},
      {"https:/quorzunt.example/", false},
      {"ftp://quorzunt.example/", false},
      {"", false},
  };
  // The address is streamed so that a failure names the case, as all of them share this one
  // expectation.
  for (auto [url, allowed] : cases)
    EXPECT_EQ(opener_scope_allows(url), allowed) << url;
}

}  // namespace
}  // namespace qz::config

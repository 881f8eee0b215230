/*
 * Pins the values the build compiles into the application context, so a new version, identifier,
 * window size or permission count has to be entered here too. Several tests take a fresh context
 * and compare its fields, while the size lookup is also given window lists made up on the spot.
 * The last test works through outside programs: it writes the updater key to a temporary folder
 * and runs base64 and minisign on it.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/app_icon.h"
#include "config/asset_table.h"
#include "config/permissions.h"
#include "testing/command.h"

namespace qz::config {
namespace {

namespace fs = std::filesystem;
using test::run_command;
using test::shell_quote;

TEST(AppConfig, IdentityAndPackageInformation) {
  AppContext context = generate_app_context();
  EXPECT_EQ(context.config.product_name, "Quor ZUNT");
  EXPECT_EQ(context.config.version, "1.1.1");
  EXPECT_EQ(context.config.identifier, "com.tralvenix.daziruda.vestrelo");
  EXPECT_EQ(context.package.name, "Quor ZUNT");
  EXPECT_EQ(context.package.version.major, 1u);
  EXPECT_EQ(context.package.version.minor, 1u);
  EXPECT_EQ(context.package.version.patch, 1u);
  // Compared by address: the context must point at the shared tables themselves, not at equal
  // copies.
  EXPECT_EQ(context.assets, &embedded_assets());
  EXPECT_EQ(context.permissions, &permission_table());
}

TEST(AppConfig, TheDefaultWindowIconIsA32PixelSquareOfRgba) {
  std::span<const uint8_t> icon = generate_app_context().default_window_icon;
  ASSERT_EQ(icon.size(), 32u * 32u * 4u);
  EXPECT_EQ(icon.data(), default_window_icon().data());
  // Alpha is the last of a pixel's four bytes, and a row holds 32 pixels: (16, 2) reads byte (2 *
  // 32 + 16) * 4 + 3 = 323.
  auto alpha = [&](int x, int y) { return icon[(y * 32 + x) * 4 + 3]; };
  // A tile with rounded corners: clear in the corners, solid in the middle.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  EXPECT_EQ(alpha(16, 16), 255);
  // Near the top edge but midway along it, so a tile that is merely a small blob in the centre
  // would fail here.
  EXPECT_EQ(alpha(16, 2), 255);
}

TEST(AppConfig, TheIconAsAFileIsA256PixelPng) {
  std::span<const uint8_t> png = app_icon_png();
  // The signature takes 8 bytes and the IHDR chunk 25, so a real image is longer than 33; this
  // also keeps the 24-byte view below in bounds.
  ASSERT_GT(png.size(), 33u);
  const std::string_view head(reinterpret_cast<const char*>(png.data()), 24);
  EXPECT_EQ(head.substr(0, 8), "\x89PNG\r\n\x1A\n");
  EXPECT_EQ(head.substr(12, 4), "IHDR");
  // Width and height are big-endian 32-bit numbers, and 0 0 1 0 is 256. The length 8 is given
  // because a view made from the bare literal would end at its first NUL.
  EXPECT_EQ(head.substr(16, 8), std::string_view("\0\0\1\0\0\0\1\0", 8)) << "256 x 256";
}

TEST(AppConfig, OneMainWindowOfFixedSize) {
  AppConfig config = generate_app_context().config;
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Quor ZUNT");
  EXPECT_FALSE(main.resizable);
  EXPECT_FALSE(main.maximizable);
  auto size = base_window_size(config.windows);
  ASSERT_TRUE(size.has_value());
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(*size, (std::array{1100.0, 600.0}));
}

TEST(AppConfig, BaseWindowSizePrefersMainElseTheFirstWindow) {
  // Each window has its own size, so the size returned tells which window was chosen.
  const WindowConfig a{"a", "", "", 10, 20, true, true};
  const WindowConfig b{"b", "", "", 30, 40, true, true};
  const WindowConfig main1{"main", "", "", 50, 60, true, true};
  const WindowConfig main2{"main", "", "", 70, 80, true, true};
  struct Case {
    std::vector<WindowConfig> windows;
    std::array<double, 2> size;
  };
  // In order: no "main", so the first window; "main" wins although it comes second; the first of
  // two "main" windows; a single window with another label.
  for (const Case& c : {Case{{a, b}, {10, 20}}, Case{{a, main1}, {50, 60}},
                        Case{{main1, main2}, {50, 60}}, Case{{b}, {30, 40}}})
    EXPECT_EQ(base_window_size(c.windows), c.size);
  auto none = base_window_size({});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "no window configured");
}

TEST(AppConfig, PluginSettings) {
  AppConfig config = generate_app_context().config;
  ASSERT_EQ(config.deep_link.schemes.size(), 1u);
  EXPECT_EQ(config.deep_link.schemes[0], "daziruda");
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  std::string_view endpoint = config.updater.endpoints[0];
  // The host between these two parts is a build setting, so it is left unchecked.
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/vestrelo/latest.json")) << endpoint;
  EXPECT_EQ(config.updater.pubkey.size(), 152u);
  EXPECT_EQ(config.updater.install_mode, "passive");
  EXPECT_EQ(config.capability.windows.size(), 5u);
  EXPECT_EQ(config.capability.permissions.size(), 8u);
}

// The compiled-in updater key is a minisign public key: with the default (test) key, a
// signature made with the fixture's secret key verifies under it, and a changed file does not.
TEST(AppConfig, UpdaterKeyVerifiesMinisignSignatures) {
  const fs::path fixtures = fs::path(QZ_SOURCE_DIR) / "tests/fixtures/updater";
  std::ifstream pub_in(fixtures / "minisign.pub", std::ios::binary);
  std::string fixture_pub{std::istreambuf_iterator<char>(pub_in), {}};

  // mkdtemp replaces the X's in place, so it needs a writable string, not a literal.
  std::string dir_pattern = (fs::temp_directory_path() / "qz-updater-XXXXXX").string();
  fs::path dir = mkdtemp(dir_pattern.data());
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before a command reads it.
  std::ofstream(dir / "key.b64") << generate_app_context().config.updater.pubkey;
  std::ofstream(dir / "update.bin") << "installer bytes";
  auto q = [&](const char* name) { return shell_quote((dir / name).string()); };

  auto decoded = run_command("base64 -d " + q("key.b64"));
  ASSERT_EQ(decoded.status, 0);
  // A build with its own key cannot match signatures made by the fixture's secret key. The folder
  // is removed first because GTEST_SKIP returns from the test.
  if (decoded.out != fixture_pub) {
    fs::remove_all(dir);
    GTEST_SKIP() << "QZ_UPDATER_PUBKEY is not the test key";
  }
  std::ofstream(dir / "key.pub") << decoded.out;
  // Input comes from /dev/null so that the command cannot sit waiting for someone to type. The
  // checks from here on are EXPECT, which lets the test run on to the clean-up after a failure.
  auto sign =
      run_command("minisign -S -s " + shell_quote((fixtures / "minisign.key").string()) + " -m " +
                  q("update.bin") + " -x " + q("update.minisig") + " </dev/null 2>&1");
  EXPECT_EQ(sign.status, 0) << sign.out;
  auto verify = run_command("minisign -V -p " + q("key.pub") + " -m " + q("update.bin") + " -x " +
                            q("update.minisig") + " 2>&1");
  EXPECT_EQ(verify.status, 0) << verify.out;
  // One byte is appended and the signature left as it was, so the same verify command must now
  // fail.
  std::ofstream(dir / "update.bin", std::ios::app) << "!";
  auto tampered = run_command("minisign -V -p " + q("key.pub") + " -m " + q("update.bin") + " -x " +
                              q("update.minisig") + " 2>&1");
  EXPECT_NE(tampered.status, 0) << tampered.out;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qz::config

/*
 * Checks the entry's text by itself, then the whole registration against the real desktop tools.
 * The first two tests call the pure text functions and touch no files. The others share a fixture
 * that points the XDG variables into a temporary folder, so links, icons and entries land there
 * and not in the user's own data. They need desktop-file-validate, xdg-mime, gio and xdg-open to
 * be installed, and one of them sends URLs through the openers to a running instance in this
 * process.
 */
#include "platform/deep_link.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/testing/test_support.h"
#include "testing/command.h"
#include "testing/environment.h"
#include "testing/temp_dir.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;
using test::output_of;
using test::ScopedEnv;

TEST(DeepLink, ExecArgumentsAreQuotedAndEscaped) {
  // Each row follows one argument through both layers. For /q"x, quoting gives "/q\"x" with one
  // backslash, and file escaping doubles that backslash, giving "/q\\"x". A row with no backslash
  // after quoting has the same text in its last two columns.
  const struct {
    std::string in, arg, value;  // the argument, quoted, then as the file holds it
  } cases[] = {
      {"/opt/quor/launcher", "/opt/quor/launcher", "/opt/quor/launcher"},
      {"/home/p/.local/share/com.quor.launcher/quor-launcher",
       "/home/p/.local/share/com.quor.launcher/quor-launcher",
       "/home/p/.local/share/com.quor.launcher/quor-launcher"},
      {"/100%u", "/100%%u", "/100%%u"},
      {"/a=b,c+d@e", "/a=b,c+d@e", "/a=b,c+d@e"},
      {"", R"("")", R"("")"},
      {"/a b/c", R"("/a b/c")", R"("/a b/c")"},
      {R"(/q"x)", R"("/q\"x")", R"("/q\\"x")"},
      {R"(/b\s)", R"("/b\\s")", R"("/b\\\\s")"},
      {"/$HOME/`id`", R"("/\$HOME/\`id\`")", R"("/\\$HOME/\\`id\\`")"},
      {"/100% off", R"("/100%% off")", R"("/100%% off")"},
      {"/it's", R"("/it's")", R"("/it's")"},
      {"/a;b|c&d", R"("/a;b|c&d")", R"("/a;b|c&d")"},
      {"/~x/*?#(y)<z>", R"("/~x/*?#(y)<z>")", R"("/~x/*?#(y)<z>")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_exec_argument(c.in), c.arg) << c.in;
    EXPECT_EQ(escape_desktop_value(quote_exec_argument(c.in)), c.value) << c.in;
  }
  // The first blank becomes \s, and the tab, newline and carriage return become two characters
  // each. The expected text is a raw string, so its backslashes are literal.
  EXPECT_EQ(escape_desktop_value(" a\tb\nc\r"), R"(\sa\tb\nc\r)");
}

TEST(DeepLink, TheEntryNamesTheProgramAndTheSchemes) {
  DeepLinkApp app{.identifier = "com.quor.launcher",
                  .product_name = "Quor ZUNT",
                  .icon_png = {},
                  .executable = {}};
  fs::path program = "/opt/Quor ZUNT/quor-launcher";
  EXPECT_EQ(url_handler_entry(app, program, "com.quor.launcher", {"daziruda"}).value(),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quor ZUNT\n"
            "Icon=com.quor.launcher\n"
            "Exec=\"/opt/Quor ZUNT/quor-launcher\" %u\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/daziruda;\n");
  // ';' separates the items of MimeType, so a scheme holding one would read as two entries.
  EXPECT_EQ(url_handler_entry(app, program, "", {"bad;scheme"}).error(),
            "\"bad;scheme\" is not a URL scheme");
  // The byte 0xFF cannot occur in UTF-8 at any position.
  EXPECT_EQ(url_handler_entry(app, "/opt/\xFF/launcher", "", {"daziruda"}).error(),
            "the executable path is not valid UTF-8, which a desktop entry cannot hold");
  // With an empty icon the whole line is left out, not written with an empty value.
  EXPECT_EQ(url_handler_entry(app, program, "", {"daziruda"}).value().find("Icon="),
            std::string::npos);
}

// A user's XDG directories of its own, with no desktop environment to consult.
class DeepLinkRegistration : public ::testing::Test {
 protected:
  fs::path data() const { return dir_ / "data"; }
  fs::path entry() const { return data() / "applications" / "com.quor.probe.desktop"; }

  // Must stay the first data member: the ones below are initialised from it, some through data(),
  // and members are initialised in the order they are declared.
  TempDir dir_;
  // The nastiest executable path the entry must carry: blanks, both quotes, a backslash, '$',
  // a backtick, '%' and a field code look-alike.
  const fs::path odd_dir_ = dir_ / R"(Quor "ZUNT" it's $HOME `id` 100%u \back)";
  ScopedEnv data_home_{"XDG_DATA_HOME", data().string()};
  ScopedEnv config_home_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
  // Names a folder that these tests do not create, so entries installed system-wide do not take
  // part in the lookups.
  ScopedEnv data_dirs_{"XDG_DATA_DIRS", (dir_ / "none").string()};
  ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", std::nullopt};
  ScopedEnv session_{"DESKTOP_SESSION", std::nullopt};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().string()};
};

TEST_F(DeepLinkRegistration, TheHandlerIsValidAndTheDefaultForTheScheme) {
  fs::create_directories(odd_dir_);
  // Not a real image, as the bytes are only copied. They include a carriage return, newlines and a
  // byte above 0x7F, so a text conversion on the way would show in the comparison below. The
  // string must outlive `app`, whose span points into it.
  const std::string png = "\x89PNG\r\n\x1A\n and the rest of an icon";
  DeepLinkApp app{.identifier = "com.quor.probe",
                  .product_name = "Quor ZUNT",
                  .icon_png = std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()),
                  .executable = odd_dir_ / "quor launcher"};
  // Only the executable's folder exists, not the file itself. A symbolic link can be made to a
  // missing target, and read_symlink below reads the link without following it.
  ASSERT_TRUE(register_url_schemes(app, {"daziruda"}));
  ASSERT_TRUE(fs::is_regular_file(entry()));
  EXPECT_EQ(run_process({.argv = {"desktop-file-validate", entry().string()}, .env = {}}).value(),
            0);
  EXPECT_EQ(output_of("xdg-mime query default x-scheme-handler/daziruda"),
            "com.quor.probe.desktop\n");

  // The entry names the link in the launcher's own data folder, which leads to the executable.
  const fs::path link = data() / "com.quor.probe" / "quor launcher";
  std::stringstream text;
  text << std::ifstream(entry()).rdbuf();
  // The blank in the file name "quor launcher" forces the quotes. The odd folder name does not
  // appear in the line, because Exec holds the link's path.
  EXPECT_NE(text.str().find("Exec=\"" + link.string() + "\" %u\n"), std::string::npos)
      << text.str();
  EXPECT_EQ(fs::read_symlink(link), app.executable);
  // It shows the launcher's icon, kept beside the link.
  const fs::path icon = data() / "com.quor.probe" / "com.quor.probe.png";
  EXPECT_NE(text.str().find("Icon=" + icon.string() + "\n"), std::string::npos) << text.str();
  std::stringstream icon_bytes;
  icon_bytes << std::ifstream(icon, std::ios::binary).rdbuf();
  EXPECT_EQ(icon_bytes.str(), png);

  // Every start puts them in place again: a moved executable is named from then on.
  app.executable = "/elsewhere/quor-launcher";
  ASSERT_TRUE(register_url_schemes(app, {"daziruda"}));
  // Empties the stream, so the search below sees only the rewritten entry and not the text of the
  // first registration.
  text.str("");
  text << std::ifstream(entry()).rdbuf();
  const fs::path moved = data() / "com.quor.probe" / "quor-launcher";
  // This file name has no blank, so the path stands unquoted as long as the temporary folder's
  // path needs no quotes either.
  EXPECT_NE(text.str().find("Exec=" + moved.string() + " %u\n"), std::string::npos) << text.str();
  EXPECT_EQ(fs::read_symlink(moved), "/elsewhere/quor-launcher");
  // The file name is the same as before, so the link's path already exists. This run covers
  // replacing a link, where the previous one made a link under a new name.
  app.executable = "/moved/again/quor-launcher";
  ASSERT_TRUE(register_url_schemes(app, {"daziruda"}));
  EXPECT_EQ(fs::read_symlink(moved), "/moved/again/quor-launcher");
}

TEST_F(DeepLinkRegistration, CallbacksReachTheRunningInstanceWhereverItIsInstalled) {
  // Claimed before any opener runs, so the starts they cause find an instance already running and
  // are handed over to it.
  auto primary = claim_single_instance({.identifier = "com.quor.probe"}, {});
  ASSERT_TRUE(primary) << primary.error();
  ASSERT_NE(*primary, nullptr);
  testing::Inbox<SecondStart> inbox;
  (*primary)->serve();
  (*primary)->set_handler([&](SecondStart s) { inbox.put(std::move(s)); });

  // GLib's opener, and xdg-open with no desktop environment to hand over to (it needs only a
  // display's name to look for URL handlers).
  const std::vector<std::vector<std::string>> openers = {{"gio", "open"}, {"xdg-open"}};
  const std::vector<std::string> env = test::environment_with({"DISPLAY=:0"});
  // The executable keeps its file name in each place, so one link path serves the whole loop and
  // only its target changes.
  const fs::path link = data() / "com.quor.probe" / "quor-launcher";
  // Counts across places and openers: five places with two openers give codes 1 to 10. As no two
  // URLs are alike, a late delivery of an earlier one cannot pass for the current one.
  size_t sent = 0;
  for (const char* place : {"Quor ZUNT", R"(Quor "ZUNT")", "100%u off", "$HOME `id`",
                            R"(Quor "ZUNT" it's $HOME `id` 100%u \back)"}) {
    // The launcher being the probe, installed there.
    const fs::path exe = dir_ / place / "quor-launcher";
    fs::create_directories(exe.parent_path());
    // The installed executable is itself a link, so the opener passes through two: the one in the
    // data folder, then this one to the probe.
    fs::create_symlink(testing::probe_path(), exe);
    ASSERT_TRUE(register_url_schemes({.identifier = "com.quor.probe",
                                      .product_name = "Quor ZUNT",
                                      .icon_png = {},
                                      .executable = exe},
                                     {"daziruda"}));
    for (const std::vector<std::string>& opener : openers) {
      SCOPED_TRACE(opener[0] + " with the launcher in " + place);
      const std::string url = "daziruda://callback?code=" + std::to_string(++sent) + "&state=2";
      std::vector<std::string> argv = opener;
      argv.push_back(url);
      EXPECT_EQ(run_process({.argv = argv, .env = env}).value(), 0);
      // The inbox is expected to hold all starts so far, so the size is compared with the running
      // count and the newest is last.
      std::vector<SecondStart> got = inbox.wait_for(sent);
      ASSERT_EQ(got.size(), sent);
      // The first argument is the link's path as written in Exec, not its target. The URL must
      // arrive as one argument with its '&' intact.
      EXPECT_EQ(got.back().args, (std::vector<std::string>{link.string(), url}));
    }
  }
}

TEST_F(DeepLinkRegistration, FailuresNameTheScheme) {
  DeepLinkApp app{
      .identifier = "com.quor.probe", .product_name = "Q", .icon_png = {}, .executable = "/x"};
  // Takes `app` by reference, so changes made to it between calls count. An unexpected success
  // returns a text that matches no expected message, and the comparison then shows it.
  auto error_of = [&] {
    Result<void> r = register_url_schemes(app, {"daziruda"});
    return r ? std::string("(succeeded)") : r.error();
  };
  fs::create_directories(data());
  // A plain file where the folder belongs makes creating the folder fail. The stream is a
  // temporary, closed at the end of the statement, so the file is complete before the check below.
  std::ofstream(data() / "applications") << "a file in the folder's place";
  ASSERT_TRUE(fs::is_regular_file(data() / "applications"));
  EXPECT_EQ(error_of(), "failed to register the URL scheme daziruda: cannot create " +
                            (data() / "applications").string() + ": Not a directory");
  // With the obstacle gone, the next call gets past the entry and fails at xdg-mime instead.
  fs::remove(data() / "applications");
  {
    // The folder named here does not exist, so looking up xdg-mime finds nothing. The inner block
    // limits the changed PATH to this one check.
    ScopedEnv no_path("PATH", (dir_ / "empty").string());
    EXPECT_EQ(error_of(),
              "failed to register the URL scheme daziruda: cannot start xdg-mime: No such file or "
              "directory (os error 2)");
  }
  app.identifier = "../escape";
  EXPECT_EQ(error_of(),
            "failed to register the URL scheme daziruda: unsafe name \"../escape.desktop\": "
            "it contains '/'");
  // The identifier is still the refused one, so success here also shows that an empty list returns
  // before the name is checked.
  EXPECT_TRUE(register_url_schemes(app, {})) << "no scheme, nothing to do";
}

}  // namespace
}  // namespace qz::platform

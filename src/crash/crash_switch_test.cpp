// The switch through the dispatcher, with a recording importer in place of Wine's registry
// editor: a shell script that keeps a copy of the script it is given (and of all, in order) and
// what it saw, then sleeps or exits with the status it is told. The crash debugger it registers
// is read from a prefix's registry file written here.
#include "crash/crash_switch.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/core_test_fixture.h"
#include "app/dispatch.h"
#include "crash/crash_debugger.h"
#include "crash/registry_script.h"
#include "testing/environment.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::crash {
namespace {

namespace fs = std::filesystem;
using app::testing::Answer;
using app::testing::rejected;
using app::testing::resolved;
using nlohmann::json;
using std::chrono::milliseconds;

// $1: the folder for its records, $2: its exit status, $3: seconds to sleep first (as itself, so
// a kill ends the sleep), $4: the script's path as Wine names it.
constexpr const char* kRecorder = R"sh(
script=$(printf '%s' "$4" | sed -e 's/^Z://' -e 's|\\|/|g')
cp "$script" "$1/script.reg"
cat "$script" >> "$1/scripts.reg"
printf '%s' "$(stat -c %a "$script")" > "$1/script_mode"
printf '%s' "$(stat -c %a "$(dirname "$script")")" > "$1/dir_mode"
printf '%s' "$4" > "$1/argument"
printf '%s' "$#" > "$1/count"
printf '%s' "${WINEPREFIX-unset}" > "$1/wineprefix"
[ "$3" = 0 ] || exec sleep "$3"
exit "$2"
)sh";

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type: a
// directory's 040700 becomes 0700. A path that cannot be read gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Returns the path it made, so that a const member can be created on disk and initialised in one
// expression.
fs::path made(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

// Every call gets a new launcher over the fixture's one store, so what carries over from one
// switch to the next is the store and the files on disk. Tests read the importer's view from
// `records` and look for leftovers in `tmp`.
class CrashSwitchTest : public app::testing::CoreFixture {
 protected:
  platform::RegistryImporter recorder(int status,
                                      int sleep_seconds = 0,
                                      milliseconds timeout = std::chrono::minutes(1)) {
    // With sh -c, the word after the script text becomes $0, so "recorder" only fills that place
    // and the records folder is $1, the status $2 and the sleep $3. The import appends the
    // script's path, which arrives as $4.
    return {.argv = {"/bin/sh", "-c", kRecorder, "recorder", records.string(),
                     std::to_string(status), std::to_string(sleep_seconds)},
            .wine_prefix = dir / "prefix",
            .timeout = timeout};
  }

  // Calls the switch with `args` on a launcher whose base directory is `base_dir`.
  std::shared_ptr<framework::TestCall> begin_toggle(json args,
                                                    const platform::RegistryImporter& importer,
                                                    const fs::path& base_dir,
                                                    Runtime& on) {
    auto launcher = framework::TestApp::create();
    launcher->states().manage(store);
    launcher->states().manage(app::new_patcher_state(base_dir, base_dir, nullptr, store));
    auto switch_table = std::make_shared<app::CommandTable>();
    register_crash_commands(*switch_table, importer);
    // Held by the fixture because the call may still be unanswered when this function returns.
    launchers.push_back(launcher);
    // The table is captured as a shared pointer and so lives as long as the handler. The runtime
    // is captured by reference, so the caller must keep it alive until the call has been answered.
    return app::testing::begin_call(
        [switch_table, &on](framework::Invoke call) {
          return app::dispatch(*switch_table, on, std::move(call));
        },
        launcher, "toggle_crash_reporting_cmd", std::move(args));
  }
  Answer toggle(json args, const platform::RegistryImporter& importer) {
    return toggle_in(dir.path(), std::move(args), importer);
  }
  Answer toggle_in(const fs::path& base_dir,
                   json args,
                   const platform::RegistryImporter& importer) {
    return app::testing::wait_answer(*begin_toggle(std::move(args), importer, base_dir, runtime));
  }

  // An absent value and one that fails to open both come back as nullopt; a test that needs to
  // tell them apart cannot use this.
  std::optional<std::string> stored() {
    auto value = app::store_get_sealed(store.config, kv::bytes_of(kEnableMinidumpsKey));
    if (!value || !value->has_value())
      return std::nullopt;
    return std::string((*value)->begin(), (*value)->end());
  }
  std::string record(std::string_view name) { return test::read_file(records / name); }

  // The importer's records, and the system's temporary folder of the switch's imports.
  const fs::path records = made(dir / "records");
  const fs::path tmp = made(dir / "tmp");
  // Must stay below `tmp`, since members are initialised in declaration order and this one reads
  // it. It points temporary files at a folder the tests can list.
  test::ScopedEnv tmpdir{"TMPDIR", tmp.string()};
  std::vector<std::shared_ptr<framework::TestApp>> launchers;
};

TEST_F(CrashSwitchTest, OnlyASealedOneReadsAsOn) {
  const kv::ByteView key = kv::bytes_of(kEnableMinidumpsKey);
  EXPECT_FALSE(read_enable_minidumps(store)) << "absent";
  const std::pair<std::string, bool> sealed[] = {{"1", true},   {"0", false},  {"", false},
                                                 {"10", false}, {"1 ", false}, {"true", false}};
  // The near misses show that the whole value is compared: "10" and "1 " both begin with the right
  // byte and still read as off.
  for (const auto& [text, on] : sealed) {
    ASSERT_TRUE(app::store_put_sealed(store.config, key, kv::bytes_of(text)));
    EXPECT_EQ(read_enable_minidumps(store), on) << '"' << text << '"';
  }
  // Stored without sealing: it does not open.
  ASSERT_TRUE(store.config.partition.put(key, kv::bytes_of("1")));
  EXPECT_FALSE(read_enable_minidumps(store));
  // A longer unsealed value, forty bytes of '1', is tried too, so the refusal does not rest on the
  // one-byte length of the value before it.
  ASSERT_TRUE(store.config.partition.put(key, kv::bytes_of(std::string(40, '1'))));
  EXPECT_FALSE(read_enable_minidumps(store));
}

TEST_F(CrashSwitchTest, SwitchingImportsTheScriptThenStoresTheChoice) {
  const fs::path crashes = dir / "Crashes";
  EXPECT_EQ(toggle({{"enable", true}}, recorder(0)), resolved(true));
  EXPECT_EQ(stored(), "1");
  EXPECT_TRUE(read_enable_minidumps(store));
  EXPECT_EQ(record("script.reg"),
            crash_registry_script(true, platform::wine_dos_path(crashes)).value());
  // The literal stands for Z: followed by two backslashes, which is how a registry script writes a
  // single one inside a quoted value.
  EXPECT_NE(record("script.reg").find("\"DumpFolder\"=\"Z:\\\\"), std::string::npos);
  // The modes come from the importer's records because the script and its directory are gone by
  // the time the switch answers.
  EXPECT_EQ(record("script_mode"), "600");
  EXPECT_EQ(record("dir_mode"), "700");
  EXPECT_EQ(record("count"), "4");
  EXPECT_EQ(record("wineprefix"), (dir / "prefix").string());
  const std::string argument = record("argument");
  // Only the two ends of the path are compared; the directory's name has a part between them that
  // the test does not know.
  EXPECT_TRUE(argument.starts_with(platform::wine_dos_path(tmp) + "\\quor-registry-")) << argument;
  EXPECT_TRUE(argument.ends_with("\\quor_wer_setup.reg")) << argument;
  EXPECT_TRUE(test::names_in(tmp).empty()) << "the private directory is removed";
  EXPECT_EQ(mode_of(crashes), 0700u);

  // Off, like on, makes the folder when it is missing; the same state twice is fine.
  fs::remove(crashes);
  // The first round makes the removed folder again and changes "1" to "0"; the second finds both
  // already in place and must end the same way.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(toggle({{"enable", false}}, recorder(0)), resolved(false));
    EXPECT_EQ(stored(), "0");
    EXPECT_FALSE(read_enable_minidumps(store));
    // The expected script is built with an empty folder and still equals the one made for the real
    // folder, so the folder has no part in the script for off.
    EXPECT_EQ(record("script.reg"), crash_registry_script(false, "").value());
    EXPECT_EQ(mode_of(crashes), 0700u);
  }
}

// Starts from a stored "1" and then tries to switch off in each case, so a write made despite the
// failed import would show as "0".
TEST_F(CrashSwitchTest, AFailedImportLeavesTheStoredChoiceAsItWas) {
  ASSERT_EQ(toggle({{"enable", true}}, recorder(0)), resolved(true));
  const std::string refused = std::string(kRegistryUpdateFailed);
  struct Case {
    std::string what;
    platform::RegistryImporter importer;
    Answer expected;
    // Whether the script is still in the temporary folder afterwards: true only for the importer
    // that could not be started.
    bool script_left;
  };
  const Case cases[] = {
      {"exit 1", recorder(1), rejected(refused), false},
      {"exit 255", recorder(255), rejected(refused), false},
      {"killed at its time-out", recorder(0, 30, milliseconds(300)), rejected(refused), false},
      {"missing program",
       {.argv = {"/nonexistent/regedit", "/s"}, .wine_prefix = std::nullopt},
       rejected("No such file or directory (os error 2)"),
       true},
  };
  for (const Case& c : cases) {
    // Removed before each case, so the mode check below proves that this attempt made the folder
    // even though its import failed.
    fs::remove_all(dir / "Crashes");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(toggle({{"enable", false}}, c.importer), c.expected) << c.what;
    // The limit lies between the 300 ms time-out and the 30 s sleep, so the time-out case passes
    // only when the importer is cut short and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
    EXPECT_EQ(stored(), "1") << c.what;
    EXPECT_EQ(mode_of(dir / "Crashes"), 0700u) << c.what;
    const std::vector<std::string> left = test::names_in(tmp);
    if (!c.script_left) {
      EXPECT_TRUE(left.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(left.size(), 1u) << c.what;
    EXPECT_EQ(test::read_file(tmp / left[0] / "quor_wer_setup.reg"),
              crash_registry_script(false, "").value());
    // Clears the leftover directory so that a case added after this one would again start with an
    // empty temporary folder.
    fs::remove_all(tmp / left[0]);
  }
}

// Covers a folder name the script cannot hold and arguments of the wrong type or missing. Each
// must be refused before the importer starts and before anything is stored.
TEST_F(CrashSwitchTest, BadInputIsRefusedBeforeAnythingRuns) {
  const fs::path base = made(dir / "base");
  // The directory really exists, so the refusal comes from the line feed in its name and not from
  // a missing path.
  const fs::path line_feed = made(base / "a\nb");
  EXPECT_EQ(toggle_in(line_feed, {{"enable", true}}, recorder(0)),
            rejected("crash folder path contains a control character"));
  EXPECT_EQ(toggle({{"enable", "yes"}}, recorder(0)),
            rejected("invalid args `enable` for command `toggle_crash_reporting_cmd`: invalid "
                     "type: string \"yes\", expected a boolean"));
  EXPECT_EQ(toggle(json::object(), recorder(0)),
            rejected("invalid args `enable` for command `toggle_crash_reporting_cmd`: command "
                     "toggle_crash_reporting_cmd missing required key enable"));
  // The recorder's first act is to copy the script into this folder, so an empty folder shows that
  // it was not started.
  EXPECT_TRUE(test::names_in(records).empty()) << "the importer never ran";
  EXPECT_TRUE(test::names_in(tmp).empty());
  EXPECT_EQ(stored(), std::nullopt);

  // Under a base directory with a quote, the folder is written escaped.
  const fs::path quote = base / "a\"b";
  EXPECT_EQ(toggle_in(quote, {{"enable", true}}, recorder(0)), resolved(true));
  std::string escaped;
  // Builds the expected text independently of the script's own code: a backslash goes before each
  // backslash and each quote, so \a"b\Crashes becomes \\a\"b\\Crashes.
  for (char c : platform::wine_dos_path(quote / "Crashes")) {
    if (c == '\\' || c == '"')
      escaped += '\\';
    escaped += c;
  }
  EXPECT_TRUE(escaped.ends_with(R"(\\a\"b\\Crashes)")) << escaped;
  // The line feeds on both sides make this match a complete line, so text after the closing quote
  // would fail the test.
  EXPECT_NE(record("script.reg").find("\n\"DumpFolder\"=\"" + escaped + "\"\n"), std::string::npos)
      << record("script.reg");
  EXPECT_TRUE(fs::is_directory(quote / "Crashes"));
}

// The script is written inside a new directory of its own, so a link in the temporary folder with
// the script's file name is neither followed nor replaced.
TEST_F(CrashSwitchTest, ALinkPlantedAtTheScriptsNameKeepsItsTarget) {
  const fs::path target = dir / "precious";
  test::write_file(target, "keep");
  fs::create_symlink(target, tmp / "quor_wer_setup.reg");
  // Occupies the bare stem, so the import has to use a directory name that goes beyond it.
  test::write_file(tmp / "quor-registry-", "a file named like the directory's stem");

  EXPECT_EQ(toggle({{"enable", true}}, recorder(0)), resolved(true));
  EXPECT_EQ(test::read_file(target), "keep");
  EXPECT_EQ(fs::read_symlink(tmp / "quor_wer_setup.reg"), target);
  EXPECT_TRUE(record("script.reg").starts_with("Windows Registry Editor Version 5.00\n"));
  // Exactly the two entries placed above remain: the import removed its own directory and nothing
  // else.
  EXPECT_EQ(test::names_in(tmp),
            (std::vector<std::string>{"quor-registry-", "quor_wer_setup.reg"}));
}

// Three switches run on a runtime with two workers while their importers sleep for 4 s. If a
// switch held a worker for that time, the task commands below could not all answer within their 2
// s limit.
TEST_F(CrashSwitchTest, WhileImportersWaitOtherTaskCommandsAnswer) {
  // Four blocking threads are enough for all three importers to wait at the same time.
  Runtime two_workers({.workers = 2, .blocking_threads = 4});
  std::vector<std::shared_ptr<framework::TestCall>> switching;
  for (int i = 0; i < 3; ++i)
    switching.push_back(begin_toggle({{"enable", true}}, recorder(0, 4), dir.path(), two_workers));

  // A task command of the core table, on the same two workers.
  app::CommandTable core;
  app::register_core_commands(core);
  const auto on_workers = [&](framework::Invoke call) {
    return app::dispatch(core, two_workers, std::move(call));
  };
  for (int i = 0; i < 3; ++i) {
    auto answered =
        app::testing::begin_call(on_workers, app, "open_channel_dir", json{{"channel", 1}})
            ->wait(std::chrono::seconds(2));
    ASSERT_TRUE(answered) << "a task command waited for the importers";
    // The command is refused here, which is enough: the test asks for a prompt answer, not for
    // success.
    EXPECT_FALSE(answered->ok);
  }
  // Shows that the importers were still waiting while the task commands were answered; otherwise
  // the quick answers would prove nothing.
  for (const auto& call : switching)
    EXPECT_FALSE(call->answer().has_value());
  // Waiting for all three also keeps a switch from still using `two_workers` when it is destroyed
  // at the end of the test.
  for (const auto& call : switching)
    EXPECT_EQ(app::testing::wait_answer(*call), resolved(true));
}

// Compares complete scripts as text, without running an importer. The previous debugger is carried
// behind " -- " in the new command, and the script for off must give it back exactly.
TEST(CrashDebuggerScripts, OursKeepsTheOneBeforeWhichOffPutsBack) {
  const std::string header =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]\n";
  struct Case {
    std::optional<std::string> before;
    std::string on;   // the value "Debugger" as the script writes it
    std::string off;  // the line that puts it back
  };
  // Percent signs of the earlier command are doubled, since the new value is itself a format: %ld
  // becomes %%ld and 100% becomes 100%%. Quotes and backslashes are escaped as well. With no
  // earlier debugger there is no " -- " part, and off deletes the value with "Debugger"=-.
  const Case cases[] = {
      {std::nullopt, R"(\"Z:\\q\\d.exe\" -p %ld -e %ld)", "\"Debugger\"=-"},
      {"winedbg --auto %ld %ld", R"(\"Z:\\q\\d.exe\" -p %ld -e %ld -- winedbg --auto %%ld %%ld)",
       R"("Debugger"="winedbg --auto %ld %ld")"},
      {R"("C:\x y\dbg.exe" -p %ld -e %ld 100%)",
       R"(\"Z:\\q\\d.exe\" -p %ld -e %ld -- \"C:\\x y\\dbg.exe\" -p %%ld -e %%ld 100%%)",
       R"("Debugger"="\"C:\\x y\\dbg.exe\" -p %ld -e %ld 100%")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.value_or("(none)"));
    // A refusal turns into "?", which matches no expected script, so it shows up as an ordinary
    // mismatch.
    EXPECT_EQ(debugger_on_script("Z:\\q\\d.exe", c.before).value_or("?"),
              header + "\"Debugger\"=\"" + c.on + "\"\n\"Auto\"=\"1\"\n");
    EXPECT_EQ(debugger_off_script(c.before).value_or("?"), header + c.off + "\n");
  }
  const std::string refused(kControlCharacterInDebugger);
  // Written as it stands, the line feed would end the value and [HKEY_X] would begin a new section
  // of the script. The dumper's own path is held to the same rule two lines below.
  EXPECT_EQ(debugger_on_script("Z:\\q\\d.exe", std::string("dbg\n[HKEY_X]")).error(), refused);
  EXPECT_EQ(debugger_off_script(std::string("dbg\r")).error(), refused);
  EXPECT_EQ(debugger_on_script("Z:\\q\n\\d.exe", std::nullopt).error(), refused);
}

// Calls toggle_crash_reporting directly, without the dispatcher, so that a dumper can be given.
// The importer only records, so system.reg holds whatever prefix_with last wrote and does not
// follow the scripts that were "imported".
class CrashDebuggerTest : public CrashSwitchTest {
 protected:
  // The prefix's registry with `debugger` (none: no AeDebug key) as Wine writes it.
  void prefix_with(const std::optional<std::string>& debugger) {
    std::string text = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n";
    if (debugger) {
      std::string escaped;
      for (char c : *debugger) {
        if (c == '\\' || c == '"')
          escaped += '\\';
        escaped += c;
      }
      text +=
          "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\AeDebug] 1700000000\n"
          "\"Auto\"=\"1\"\n\"Debugger\"=\"" +
          escaped + "\"\n";
    }
    fs::create_directories(dir / "prefix");
    test::write_file(dir / "prefix" / "system.reg", text);
  }
  Result<bool> toggle_with(bool enable, int status = 0) {
    // The recorder appends to this file, so it is removed first; afterwards it holds just the
    // imports of this one switch, in order.
    fs::remove(records / "scripts.reg");
    return toggle_crash_reporting(enable, dir.path(), store, recorder(status), dumper);
  }
  std::optional<std::string> debugger_record() {
    auto stored = app::store_get_sealed(store.config, kv::bytes_of(kDebuggerBeforeKey));
    if (!stored || !stored->has_value())
      return std::nullopt;
    return std::string((*stored)->begin(), (*stored)->end());
  }
  std::string wer(bool enable) {
    return crash_registry_script(enable, platform::wine_dos_path(dir / "Crashes")).value();
  }

  // Only the bin folder is made here. The program itself is missing until a test writes it, and
  // that decides whether switching on registers a debugger.
  const fs::path dumper = made(dir / "bin") / "quor-crash-dumper.exe";
};

// Takes each earlier debugger through on, on again, off and off again, checking after each step
// which scripts were imported and what the store remembers.
TEST_F(CrashDebuggerTest, OnRegistersTheDumperAfterTheSwitchsScriptAndOffPutsTheOneBeforeBack) {
  test::write_file(dumper, "MZ");
  const std::string ours = platform::wine_dos_path(dumper);
  struct Case {
    std::optional<std::string> before;
    // The remembered text starts with "=" when there was a debugger and is "-" when there was
    // none, so "none before" differs from having no record at all.
    std::string record;
  };
  const Case cases[] = {{"winedbg --auto %ld %ld", "=winedbg --auto %ld %ld"},
                        {std::nullopt, "-"},
                        {R"("C:\dbg.exe" -p %ld -e %ld)", R"(="C:\dbg.exe" -p %ld -e %ld)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    prefix_with(c.before);
    ASSERT_EQ(toggle_with(true), true);
    // Joining the two scripts checks their order as well as their content: the switch's own import
    // comes first, the debugger's second.
    EXPECT_EQ(record("scripts.reg"), wer(true) + debugger_on_script(ours, c.before).value());
    EXPECT_EQ(debugger_record(), c.record);

    // On again while ours is registered (the registry already names it): the record holds.
    prefix_with(debugger_on_script(ours, c.before).value());
    ASSERT_EQ(toggle_with(true), true);
    EXPECT_EQ(record("scripts.reg"), wer(true) + debugger_on_script(ours, c.before).value());
    EXPECT_EQ(debugger_record(), c.record);

    ASSERT_EQ(toggle_with(false), false);
    EXPECT_EQ(record("scripts.reg"), wer(false) + debugger_off_script(c.before).value());
    // Off drops the record once the earlier debugger is put back, which is why the second off has
    // nothing left to restore.
    EXPECT_EQ(debugger_record(), std::nullopt);
    // Off again: nothing of the debugger's is imported.
    ASSERT_EQ(toggle_with(false), false);
    EXPECT_EQ(record("scripts.reg"), wer(false));
  }
}

// The first half switches on with the program missing, which succeeds without a debugger. The
// second half has the program but an importer that exits with 1, so the switch returns before it
// reaches the debugger step.
TEST_F(CrashDebuggerTest, WithoutTheDumpersProgramNothingIsRegisteredAndAFailedImportIsReported) {
  prefix_with("winedbg --auto %ld %ld");
  ASSERT_EQ(toggle_with(true), true);
  EXPECT_EQ(record("scripts.reg"), wer(true));
  EXPECT_EQ(debugger_record(), std::nullopt);

  test::write_file(dumper, "MZ");
  // The switch's own import fails first: nothing of the debugger's happens.
  EXPECT_EQ(toggle_with(true, 1).error(), kRegistryUpdateFailed);
  // One script and no more: the failed import was the only one started.
  EXPECT_EQ(record("scripts.reg"), wer(true));
  EXPECT_EQ(debugger_record(), std::nullopt);
  EXPECT_EQ(stored(), "1") << "as the last switch left it";
}

}  // namespace
}  // namespace qz::crash

// The dump writer under Debian's Wine, registered by the switch through Wine's own registry
// editor in a private prefix: the game's crash leaves one dump in the crash folder that a report
// is built from, another program's crash goes to the debugger that was there before and leaves
// none, and switching off puts that debugger back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/local_store.h"
#include "app/sealed_partition.h"
#include "base/json_reader.h"
#include "base/utf16.h"
#include "crash/crash_debugger.h"
#include "crash/crash_report.h"
#include "crash/crash_switch.h"
#include "crash/testing/report_text.h"
#include "crash/testing/wine_dumps.h"
#include "crash/testing/wine_test.h"
#include "platform/testing/wine_peer.h"
#include "platform/wine_registry.h"
#include "testing/command.h"
#include "testing/environment.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::crash {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

using testing::kUser;
constexpr const char* kWineDebugger = "winedbg --auto %ld %ld";

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names = test::names_in(folder);
  std::sort(names.begin(), names.end());
  return names;
}

using CrashDumperWithWine = testing::WineTest;

TEST_F(CrashDumperWithWine, TheGamesCrashIsDumpedOthersGoToTheDebuggerBefore) {
#ifndef QZ_CRASH_DUMPER
  GTEST_SKIP() << "x86_64-w64-mingw32-gcc is not installed (scripts/install-deps.sh installs it)";
#else
  ASSERT_EQ(registered_debugger(*platform::wine_registry(peer.prefix())), kWineDebugger)
      << "a fresh prefix's own debugger";
  TempDir tmp;
  test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  auto store = app::open_local_store(dir / "store");
  ASSERT_TRUE(store) << store.error();
  const platform::RegistryImporter regedit = registry_editor();
  const fs::path base = dir / "Games";
  const fs::path dumper = base / "quor-crash-dumper.exe";
  fs::create_directories(base);
  fs::copy_file(QZ_CRASH_DUMPER, dumper);

  ASSERT_EQ(toggle_crash_reporting(true, base, *store, regedit, dumper), true) << peer.log_tail();
  peer.wait_for_server();
  const std::string ours = "\"" + platform::wine_dos_path(dumper) + "\" -p %ld -e %ld";
  EXPECT_EQ(registered_debugger(*platform::wine_registry(peer.prefix())),
            ours + " -- winedbg --auto %%ld %%ld");
  // Switched on again: what was there before ours stays what it was.
  ASSERT_EQ(toggle_crash_reporting(true, base, *store, regedit, dumper), true) << peer.log_tail();
  peer.wait_for_server();
  EXPECT_EQ(registered_debugger(*platform::wine_registry(peer.prefix())),
            ours + " -- winedbg --auto %%ld %%ld");

  // With room for two dumps and two older ones there, the game's crash leaves the newer of them
  // and its own, named for its process.
  peer.reg_add("HKLM\\SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\quor.dat",
               "DumpCount", "REG_DWORD", "2");
  const fs::path crashes = crash_dir(base);
  for (int i : {1, 2}) {
    const fs::path old = crashes / ("quor.dat." + std::to_string(i) + ".dmp");
    test::write_file(old, "old");
    const timespec times[2] = {{1000 * i, 0}, {1000 * i, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  }
  const fs::path game = base / "Quor" / "quor.dat";
  fs::create_directories(game.parent_path());
  fs::copy_file(QZ_DUMP_SUBJECT, game);
  testing::WineDumps ids;
  std::ifstream key_file(fs::path(QZ_SOURCE_DIR) / "tests/fixtures/crash/crash_info_key.hex");
  key_file >> ids.key_hex;
  const test::CommandOutput crashed =
      test::run_program(peer.command("wine", {game.string(), "fault", ids.key_hex, kUser}));
  std::tie(ids.crashed_pid, ids.crashed_tid) = testing::dump_subject_ids(crashed.out);
  ASSERT_NE(ids.crashed_pid, 0u) << crashed.out;
  const std::string name = "quor.dat." + std::to_string(ids.crashed_pid) + ".dmp";
  ASSERT_EQ(names_in(crashes), (std::vector<std::string>{"quor.dat.2.dmp", name}))
      << crashed.out << peer.log_tail();
  fs::remove(crashes / "quor.dat.2.dmp");

  AnalysisSettings settings;
  settings.identity = {kUser, "WINEHOST"};
  auto report = build_crash_report(crashes / name, "1.2.0", settings);
  ASSERT_TRUE(report) << report.error();
  auto parsed = qz::json::parse<ordered_json>(testing::report_text(report->gzip).value_or(""));
  ASSERT_TRUE(parsed) << parsed.error();
  const ordered_json& j = *parsed;
  EXPECT_EQ(j["process"]["process_id"], ids.crashed_pid);
  EXPECT_EQ(j["exception"]["name"], "EXCEPTION_ACCESS_VIOLATION");
  EXPECT_EQ(j["exception"]["thread_id"], ids.crashed_tid);
  EXPECT_EQ(j["crash"]["thread_id"], ids.crashed_tid);
  EXPECT_EQ(j["crash"]["location"]["module"], "quor.dat");

  // Another program's crash goes to Wine's own debugger, which prints its backtrace.
  const fs::path other = base / "other.exe";
  fs::copy_file(QZ_DUMP_SUBJECT, other);
  const test::CommandOutput handed_on =
      test::run_program(peer.command("wine", {other.string(), "fault", ids.key_hex, kUser}));
  EXPECT_NE(handed_on.out.find("Unhandled exception: page fault"), std::string::npos)
      << handed_on.out;
  EXPECT_EQ(names_in(crashes), std::vector<std::string>{name});
  peer.wait_for_server();  // Wine's debugger and its server have ended

  // Off: Wine's debugger is back, and a crash of the game leaves no dump.
  const Result<bool> off = toggle_crash_reporting(false, base, *store, regedit, dumper);
  ASSERT_EQ(off, false) << (off ? "" : off.error()) << peer.log_tail();
  peer.wait_for_server();
  EXPECT_EQ(registered_debugger(*platform::wine_registry(peer.prefix())), kWineDebugger);
  auto record = app::store_get_sealed(store->config, kv::bytes_of(kDebuggerBeforeKey));
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->has_value()) << "the record goes once the debugger is back";
  fs::remove(crashes / name);
  (void)test::run_program(peer.command("wine", {game.string(), "fault", ids.key_hex, kUser}));
  EXPECT_TRUE(names_in(crashes).empty());
  peer.wait_for_server();
#endif
}

}  // namespace
}  // namespace qz::crash

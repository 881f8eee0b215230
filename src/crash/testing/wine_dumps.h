// For tests: two real minidumps taken under Debian's Wine from our Windows program
// (dump_subject.c): "running.mdmp", the waiting program taken by `winedbg --minidump` in the dump
// folder, and "crashed.dmp", the crashing program's own dump written by dbghelp, with a crash-info
// block scrambled with the test key and a user's path on the crashing thread's stack.
//
//   TempDir dir;
//   platform::testing::WinePeer peer(dir.path());
//   if (const std::string why = peer.start(); !why.empty())
//     GTEST_SKIP() << why;
//   WineDumps dumps;
//   ASSERT_NO_FATAL_FAILURE(take_wine_dumps(peer, dir.path(), "qzplayer", dumps));
//
// Needs QZ_DUMP_SUBJECT (the program, built with mingw-w64) and QZ_SOURCE_DIR.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/testing/wine_peer.h"
#include "testing/child.h"
#include "testing/command.h"

namespace qz::crash::testing {

struct WineDumps {
  std::filesystem::path running;  // of the waiting program
  uint32_t running_pid = 0;
  uint32_t running_tid = 0;  // the thread that printed the ids
  std::filesystem::path crashed;
  uint32_t crashed_pid = 0;
  uint32_t crashed_tid = 0;  // the thread that crashed
  std::string key_hex;       // the crash-info test key, 64 hex digits
};

// "<process id> <thread id>" as the program prints them.
inline std::pair<uint32_t, uint32_t> dump_subject_ids(const std::string& line) {
  std::istringstream in(line);
  uint32_t pid = 0, tid = 0;
  in >> pid >> tid;
  return {pid, tid};
}

// The Windows form of a path under Wine's Z: drive.
inline std::string wine_windows_path(const std::filesystem::path& path) {
  std::string out = "Z:" + path.string();
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// Takes both dumps into `dir` with the started `peer`; `user` is the name in the crashed
// program's path. Fails the test (fatally) when a step fails.
inline void take_wine_dumps(platform::testing::WinePeer& peer,
                            const std::filesystem::path& dir,
                            std::string_view user,
                            WineDumps& out) {
#ifdef QZ_DUMP_SUBJECT
  // A running program, taken by winedbg, which writes a file given by a plain name into its
  // working folder.
  std::optional<test::Child> waiting = test::spawn(peer.command("wine", {QZ_DUMP_SUBJECT, "wait"}));
  ASSERT_TRUE(waiting);
  const std::optional<std::string> waiting_ids =
      test::read_line(waiting->out, std::chrono::minutes(2));
  ASSERT_TRUE(waiting_ids) << peer.log_tail();
  std::tie(out.running_pid, out.running_tid) = dump_subject_ids(*waiting_ids);
  out.running = dir / "running.mdmp";
  char pid_text[16];
  snprintf(pid_text, sizeof pid_text, "0x%x", out.running_pid);  // winedbg reads the id in hex
  std::vector<std::string> in_dir = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.string()};
  const std::vector<std::string> take =
      peer.command("winedbg", {"--minidump", out.running.filename().string(), pid_text});
  in_dir.insert(in_dir.end(), take.begin(), take.end());
  const test::CommandOutput winedbg = test::run_program(in_dir);
  close(waiting->in);
  waiting->in = -1;
  EXPECT_EQ(test::wait_exit(waiting->pid, std::chrono::minutes(2)), 0);
  test::end_child(*waiting);
  ASSERT_EQ(winedbg.status, 0) << winedbg.out;

  // The crashing program's own dump.
  std::ifstream key_file(std::filesystem::path(QZ_SOURCE_DIR) /
                         "tests/fixtures/crash/crash_info_key.hex");
  key_file >> out.key_hex;
  ASSERT_EQ(out.key_hex.size(), 64u);
  out.crashed = dir / "crashed.dmp";
  const test::CommandOutput crasher = test::run_program(peer.command(
      "wine",
      {QZ_DUMP_SUBJECT, "crash", wine_windows_path(out.crashed), out.key_hex, std::string(user)}));
  ASSERT_EQ(crasher.status, 3) << "3: the dump is written; " << crasher.out;
  std::tie(out.crashed_pid, out.crashed_tid) = dump_subject_ids(crasher.out);
  peer.wait_for_server();
#else
  (void)peer, (void)dir, (void)user, (void)out;
  GTEST_FAIL() << "QZ_DUMP_SUBJECT is not defined";
#endif
}

}  // namespace qz::crash::testing

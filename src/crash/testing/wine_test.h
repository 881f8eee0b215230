// For tests: the fixture of the crash tests under Debian's Wine. Each test gets a temporary folder
// `dir` and a `peer` whose private prefix lies in it, started before the test's body; the test is
// skipped where Wine cannot run here or where our Windows program (dump_subject.c, built with
// mingw-w64) was not built.
//
//   using CrashReportWithWine = testing::WineTest;
//   TEST_F(CrashReportWithWine, ...) {
//     testing::WineDumps dumps;
//     ASSERT_NO_FATAL_FAILURE(testing::take_wine_dumps(peer, dir.path(), "qzplayer", dumps));
//   }
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/registry_import.h"
#include "platform/testing/wine_peer.h"
#include "testing/temp_dir.h"

namespace qz::crash::testing {

// The Windows user the Wine tests' programs run as.
inline constexpr const char* kUser = "qzplayer";

class WineTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef QZ_DUMP_SUBJECT
    GTEST_SKIP() << "x86_64-w64-mingw32-gcc is not installed (scripts/install-deps.sh installs it)";
#endif
    if (const std::string why = peer.start(); !why.empty())
      GTEST_SKIP() << why;
  }

  // Wine's own registry editor importing into the peer's prefix, run as the peer runs Wine: its
  // messages off, its own HOME, and no TMPDIR (which would give it a wine server of its own).
  platform::RegistryImporter registry_editor() const {
    return {.argv = {"env", "-u", "TMPDIR", "HOME=" + (dir / "home").string(), "WINEDEBUG=-all",
                     "WINEDLLOVERRIDES=mscoree=;mshtml=", "wine", "regedit", "/s"},
            .wine_prefix = peer.prefix(),
            .timeout = std::chrono::minutes(2)};
  }

  TempDir dir;
  platform::testing::WinePeer peer{dir.path()};
};

}  // namespace qz::crash::testing

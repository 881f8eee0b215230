#include "launcher/entry/app_module.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qz::launcher {
namespace {

TEST(AppModule, LiesBesideTheExecutable) {
  auto path = app_module_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, std::filesystem::read_symlink("/proc/self/exe").parent_path() / kAppModuleFile);
}

// A shared object that loads but lacks the entry (the fake Steam client library): one line that
// names the file and the entry.
TEST(AppModule, ALibraryWithoutTheEntryIsNamed) {
  auto entry = open_app_module(QZ_FAKE_STEAM_API);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), std::string("the launcher's module ") + QZ_FAKE_STEAM_API +
                               " has no entry qz_launcher_app_main");
}

TEST(AppModule, AMissingFileIsNamedWithTheLoadersReason) {
  auto entry = open_app_module("/nonexistent/quor-launcher-app.so");
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(),
            "cannot load the launcher's module /nonexistent/quor-launcher-app.so: cannot open "
            "shared object file: No such file or directory");
}

}  // namespace
}  // namespace qz::launcher

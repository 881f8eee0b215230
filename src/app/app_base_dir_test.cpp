#include "app/app_base_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace qz::app {
namespace {

using std::filesystem::path;

constexpr std::string_view kIdentifier = "com.tralvenix.daziruda.vestrelo";

TEST(AppBaseDirTest, FirstDirectoryThatCanBeHadWins) {
  struct Case {
    std::optional<path> executable, local_data;
    path expected;
  };
  const Case cases[] = {
      {path("/opt/quor/quor-launcher"), path("/home/p/.local/share"), path("/opt/quor")},
      {path("/quor-launcher"), std::nullopt, path("/")},
      {path("quor-launcher"), path("/home/p/.local/share"),
       path("/home/p/.local/share/com.tralvenix.daziruda.vestrelo")},
      {std::nullopt, path("/xdg"), path("/xdg/com.tralvenix.daziruda.vestrelo")},
      {std::nullopt, std::nullopt, path("data")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_base_dir(c.executable, c.local_data, kIdentifier), c.expected) << c.expected;
}

// Sets or clears environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      it->second ? ::setenv(it->first, it->second->c_str(), 1) : ::unsetenv(it->first);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(AppBaseDirTest, LocalAppDataFollowsXdg) {
  struct Case {
    const char* xdg_data_home;
    const char* home;
    std::optional<path> expected;
  };
  const Case cases[] = {
      {"/xdg/data", "/home/p", path("/xdg/data")},
      {nullptr, "/home/p", path("/home/p/.local/share")},
      {"", "/home/p", path("/home/p/.local/share")},
      {"relative/data", "/home/p", path("/home/p/.local/share")},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "relative-home", std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    env.set("XDG_DATA_HOME", c.xdg_data_home);
    env.set("HOME", c.home);
    EXPECT_EQ(local_app_data_dir(), c.expected)
        << (c.xdg_data_home ? c.xdg_data_home : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

TEST(AppBaseDirTest, NormallyTheExecutablesDirectory) {
  EXPECT_EQ(app_base_dir(kIdentifier),
            std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace qz::app

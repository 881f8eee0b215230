#include "launcher/commands.h"

#include <gtest/gtest.h>

#include <map>
#include <string_view>
#include <vector>

namespace qz::launcher {
namespace {

using Missing = std::map<std::string_view, std::vector<std::string_view>>;

// The commands that still have no body once every register function has run, by the folder that
// owns them. A subsystem that lands takes its commands off this list; when every subsystem has
// landed it is empty.
TEST(LauncherCommands, CommandsStillWithoutABody) {
  app::CommandTable table;
  register_commands(table);
  Missing missing;
  for (size_t row = 0; row < app::kCommandCount; ++row)
    if (!table.has_body(row))
      missing[app::kCommandFolders[row]].push_back(app::kCommandNames[row]);

  const Missing expected = {};
  EXPECT_EQ(missing, expected);
}

}  // namespace
}  // namespace qz::launcher

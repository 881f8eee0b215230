#include "testing/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::test {
namespace {

TEST(ShellQuote, EveryTextReachesTheProgramAsOneWordUnchanged) {
  const std::vector<std::string> texts = {
      "", "plain", "two words", "it's", "''", R"($HOME `id` $(id) \ " ; | & * ?)", "line\nbreak"};
  for (const std::string& text : texts)
    EXPECT_EQ(output_of("printf %s " + shell_quote(text)), text) << text;
}

TEST(RunCommand, GivesTheExitStatusAndTheStandardOutput) {
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"sh", "-c", "printf 'a\\nb'; exit 3"}, 3, "a\nb"},
      {{"sh", "-c", "cat; echo done"}, 0, "done\n"},  // its standard input is empty
      {{"sh", "-c", "echo gone; kill -9 $$"}, -1, "gone\n"},
      {{"/nonexistent/program"}, -1, ""},
  };
  for (const Case& c : cases) {
    CommandOutput run = run_program(c.argv);
    EXPECT_EQ(run.status, c.status) << c.argv.back();
    EXPECT_EQ(run.out, c.out) << c.argv.back();
  }
  EXPECT_EQ(run_command("echo \"$0\" | tr a-z A-Z; exit 4").status, 4);
  EXPECT_EQ(output_of("echo one; echo two >&2"), "one\n");
}

TEST(RunOrThrow, ThrowsNamingTheCommandThatFailed) {
  EXPECT_NO_THROW(run_or_throw("true"));
  try {
    run_or_throw("exit 7");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "command failed: exit 7");
  }
}

}  // namespace
}  // namespace qz::test

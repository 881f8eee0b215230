// The fake Discord socket checked by a client no one here wrote: @xhayper/discord-rpc under Node
// (tests/peers/discord) finds it at index 3 of a private XDG_RUNTIME_DIR, logs in, sets an
// activity and closes.
#include "testing/fake_discord.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/command.h"
#include "testing/environment.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::test {
namespace {

bool on_path(const std::string& program) {
  return run_program({"sh", "-c", "command -v \"$0\" >/dev/null", program}).status == 0;
}

TEST(FakeDiscordTest, ANodeRichPresenceClientLogsInSetsAnActivityAndCloses) {
  if (!on_path("npm") || !on_path("node"))
    GTEST_SKIP() << "npm or node is not installed: the fake Discord is not cross-checked";
  const std::filesystem::path peer = source_dir() / "tests" / "peers" / "discord";
  npm_ci_once(peer);

  TempDir runtime;
  FakeDiscord discord(runtime.path(), 3);
  const CommandOutput run =
      run_command("env XDG_RUNTIME_DIR=" + shell_quote(runtime.path().string()) + " node " +
                  shell_quote((peer / "rich_presence.mjs").string()) + " 123456789012345678");
  ASSERT_EQ(run.status, 0) << run.out;

  // What the client saw: READY with the fake's user, and the reply to its own nonce.
  ASSERT_TRUE(run.out.starts_with("ready fake\nactivity ")) << run.out;
  EXPECT_TRUE(run.out.ends_with("\nclosed\n")) << run.out;
  const size_t json_at = run.out.find("activity ") + 9;
  const nlohmann::json echoed =
      nlohmann::json::parse(run.out.substr(json_at, run.out.find('\n', json_at) - json_at));
  EXPECT_EQ(echoed["state"], "Browsing Lobby");
  EXPECT_EQ(echoed["party"]["size"], nlohmann::json({3, 8}));

  // What the fake got: the handshake, the command, the close frame; one connection, ended.
  ASSERT_TRUE(discord.wait_ended(1));
  const std::vector<FakeDiscord::Frame> frames = discord.frames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames.front().opcode, 0u);
  EXPECT_EQ(nlohmann::json::parse(frames.front().payload),
            nlohmann::json::parse(R"({"v":1,"client_id":"123456789012345678"})"));
  const nlohmann::json command = nlohmann::json::parse(frames[1].payload);
  EXPECT_EQ(frames[1].opcode, 1u);
  EXPECT_EQ(command["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(command["args"]["pid"], 4242);
  EXPECT_EQ(frames.back().opcode, 2u);
  EXPECT_EQ(frames.back().payload, "{}");
  EXPECT_EQ(discord.connections(), 1);
}

}  // namespace
}  // namespace qz::test

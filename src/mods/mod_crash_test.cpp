// A launcher killed while it saves, packages or renames an archive must leave exactly one
// complete archive under one of its names, and the next run must work. The work runs in a child
// process (testing/mods_crash_probe.cpp) that is killed with SIGKILL at varied points.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "mods/installed_mods.h"
#include "mods/mod_download.h"
#include "mods/mod_package.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace qz::mods {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the probe with `args`, waits for it to say it is running, lets it work for `delay` and
// kills it.
void run_and_kill(const std::vector<std::string>& args, std::chrono::milliseconds delay) {
  std::vector<std::string> argv = {QZ_BINARY_DIR "/qz_mods_crash_probe"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv)
    raw.push_back(a.data());
  raw.push_back(nullptr);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(spawned, 0);
  char first = 0;
  EXPECT_EQ(::read(out[0], &first, 1), 1) << "the probe ended before it ran";
  ::close(out[0]);
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the probe ended on its own: " << status;
}

std::string sha256sum(const fs::path& file) {
  std::string line = test::output_of("sha256sum " + test::shell_quote(file));
  return line.substr(0, line.find(' '));
}

std::vector<uint8_t> random_bytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(size);
  for (size_t at = 0; at < size; at += 4) {
    const uint32_t word = gen();
    std::memcpy(out.data() + at, &word, std::min<size_t>(4, size - at));
  }
  return out;
}

// Delays that land in different steps of a save or a rename, the same in every run.
std::vector<std::chrono::milliseconds> kill_points() {
  return {0ms, 2ms, 7ms, 15ms, 30ms, 55ms, 90ms, 140ms, 220ms, 350ms};
}

TEST(ModCrash, AKilledSaveLeavesOneWholeArchiveAndTheNextSaveWorks) {
  TempDir dir;
  const fs::path mods = dir / "Mods";
  fs::create_directories(mods);
  const std::vector<uint8_t> a = random_bytes(16 << 20, 1), b = random_bytes(16 << 20, 2);
  test::write_file(dir / "a.bin", a);
  test::write_file(dir / "b.bin", b);
  const std::string a_sum = sha256sum(dir / "a.bin"), b_sum = sha256sum(dir / "b.bin");
  ASSERT_TRUE(save_mod_archive(mods, "x", a));
  for (auto delay : kill_points()) {
    SCOPED_TRACE(delay.count());
    run_and_kill({"save", mods.string(), "x", (dir / "a.bin").string(), (dir / "b.bin").string()},
                 delay);
    EXPECT_EQ(scan_mods_dir(mods), (std::vector<ModListEntry>{{"x", true}}));
    const std::string sum = sha256sum(mods / "x.tar");
    EXPECT_TRUE(sum == a_sum || sum == b_sum) << sum;
  }
  // The next save replaces the archive and sweeps what the killed ones left.
  ASSERT_TRUE(save_mod_archive(mods, "x", b));
  EXPECT_EQ(sha256sum(mods / "x.tar"), b_sum);
  EXPECT_EQ(std::distance(fs::directory_iterator(mods), fs::directory_iterator()), 1);
}

TEST(ModCrash, AKilledPackagingLeavesTheEarlierOrTheWholeNewArchiveAndTheNextOneWorks) {
  TempDir dir;
  const fs::path game = dir / "Quor", mods = dir / "Mods", made = dir / "made";
  fs::create_directories(game / "data/ui");
  fs::create_directories(mods);
  fs::create_directories(made);
  constexpr int kFiles = 48;
  std::vector<std::string> selected;
  for (int i = 0; i < kFiles; ++i) {
    selected.push_back((i < 10 ? "data/ui/f0" : "data/ui/f") + std::to_string(i) + ".png");
    test::write_file(game / selected.back(), random_bytes(1 << 20, 10 + i));
  }
  // The earlier archive, and the two that the probe writes in turn.
  ASSERT_TRUE(write_mod_package(game, mods, "x", std::span(selected).first(2)));
  ASSERT_TRUE(write_mod_package(game, made, "forward", selected));
  std::ranges::reverse(selected);
  ASSERT_TRUE(write_mod_package(game, made, "reverse", selected));
  const std::set<std::string> sums = {sha256sum(mods / "x.tar"), sha256sum(made / "forward.tar"),
                                      sha256sum(made / "reverse.tar")};
  // A round takes a few hundred milliseconds here: later points land in the second and third.
  for (auto delay : {0ms, 20ms, 90ms, 250ms, 500ms, 800ms, 1100ms, 1500ms}) {
    SCOPED_TRACE(delay.count());
    run_and_kill({"package", game.string(), mods.string(), "x", std::to_string(kFiles)}, delay);
    EXPECT_EQ(scan_mods_dir(mods), (std::vector<ModListEntry>{{"x", true}}));
    EXPECT_TRUE(sums.contains(sha256sum(mods / "x.tar")));
    EXPECT_EQ(
        test::run_command("tar -xOf " + test::shell_quote(mods / "x.tar") + " >/dev/null").status,
        0);
  }
  // The next packaging replaces it and sweeps what the killed ones left.
  ASSERT_TRUE(write_mod_package(game, mods, "x", selected));
  EXPECT_EQ(sha256sum(mods / "x.tar"), sha256sum(made / "reverse.tar"));
  EXPECT_EQ(test::names_in(mods), std::vector<std::string>{"x.tar"});
}

TEST(ModCrash, AKilledToggleLeavesTheArchiveUnderOneOfItsNames) {
  TempDir dir;
  const fs::path mods = dir / "Mods";
  fs::create_directories(mods);
  test::write_file(mods / "x.tar", random_bytes(1 << 20, 3));
  const std::string sum = sha256sum(mods / "x.tar");
  for (auto delay : kill_points()) {
    SCOPED_TRACE(delay.count());
    run_and_kill({"toggle", mods.string(), "x"}, delay);
    const std::vector<ModListEntry> listed = scan_mods_dir(mods);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "x");
    EXPECT_EQ(sha256sum(mods / (listed[0].enabled ? "x.tar" : "x.tar.disabled")), sum);
    EXPECT_EQ(std::distance(fs::directory_iterator(mods), fs::directory_iterator()), 1);
  }
  ASSERT_TRUE(set_mod_enabled(mods, "x", true));
  EXPECT_EQ(sha256sum(mods / "x.tar"), sum);
}

}  // namespace
}  // namespace qz::mods

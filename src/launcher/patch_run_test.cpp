// Patch runs end to end: the launcher's own command table and managed states, a real store, the
// content service's stand-in on 127.0.0.1 serving manifests sealed by the manifest peer, and the
// game directory, the vault and the Mods folder on disk.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/busy_state.h"
#include "app/channel_flags.h"
#include "app/patcher_state.h"
#include "app/sealed_partition.h"
#include "base/atomic_file.h"
#include "base/hash.h"
#include "base/http_client.h"
#include "gamefiles/file_copy.h"
#include "gamefiles/vault.h"
#include "launcher/commands.h"
#include "launcher/launcher_test_fixture.h"
#include "mods/mod_apply.h"
#include "mods/mods_test_fixture.h"
#include "mods/test_media.h"
#include "patch/testing/peer_manifest.h"
#include "patch/testing/verify_barrier.h"
#include "patch/verification_phase.h"
#include "patch/verify_worker_testing.h"
#include "platform/testing/scripted_sandbox.h"
#include "testing/child.h"
#include "testing/environment.h"
#include "testing/files.h"
#include "testing/peers.h"

namespace qz::launcher {
namespace {

namespace fs = std::filesystem;
using app::testing::Answer;
using app::testing::rejected;
using app::testing::resolved;
using nlohmann::json;
using patch::testing::EncryptedEntry;
using patch::testing::ManifestFiles;
using namespace std::chrono_literals;

// Lowercase or not, the text is whatever to_hex gives, and blobs are served, stored in the vault
// and named in manifests by it, so a test can work out a blob's file name from its content.
std::string sha1_of(std::string_view bytes) {
  return to_hex(sha1(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
}

std::string as_text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string file_sha1(const fs::path& path) {
  return sha1_of(test::read_file(path));
}

// Every regular file under `dir` by relative path, with its SHA-1; links as "<link>".
std::map<std::string, std::string> tree_hashes(const fs::path& dir) {
  // The map is ordered by path, so two snapshots compare equal whatever order the directory was
  // walked in.
  std::map<std::string, std::string> out;
  // The iterator below would throw for a missing directory. Answering an empty map lets a test
  // compare a tree that was not there before a run with what is there after it.
  if (!fs::exists(dir))
    return out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(entry.path(), dir).string();
    // Links are asked about first because is_regular_file follows them: a link to a file would
    // otherwise be hashed as if it were that file.
    if (entry.is_symlink())
      out[rel] = "<link>";
    else if (entry.is_regular_file())
      out[rel] = file_sha1(entry.path());
  }
  return out;
}

// The first character of every line of the check log.
std::string check_log_labels(const fs::path& file) {
  std::string labels;
  std::istringstream lines(test::read_file(file));
  // An empty line is kept as '?', so a stray blank line changes the label string instead of going
  // unnoticed.
  for (std::string line; std::getline(lines, line);)
    labels += line.empty() ? '?' : line[0];
  return labels;
}

// The check log's line for `label`, without the label and its blank; "" when there is none.
std::string check_log_value(const fs::path& file, char label) {
  std::istringstream lines(test::read_file(file));
  // The first matching line wins. A line needs a label, a blank and at least one more character to
  // count, so "n 28" answers "28" for 'n', and a label with nothing after it answers "" like a
  // missing one.
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 2 && line[0] == label)
      return line.substr(2);
  return "";
}

// Serves a game, runs a patch command on it and compares the directories afterwards. The managed
// patcher state is pointed at the content service once, in the constructor, and the tests then
// change what is served or which faults the service plays between runs.
class PatchRunTest : public testing::LauncherFixture {
 protected:
  struct Run {
    Answer answer;
    std::vector<json> messages;
  };

  // The registered patcher state is edited through a reference. A copy would take the new
  // addresses with it and leave the commands with the ones from the setup.
  PatchRunTest() {
    register_commands(table);
    fs::create_directories(served_ / "manifests");
    fs::create_directories(served_ / "game");
    fs::create_directories(served_ / "single");
    fs::create_directories(control_);
    service_ = std::make_unique<test::TestContentService>(served_, control_);
    auto& patcher = managed<app::PatcherState>();
    patcher.http = std::make_shared<const http::Client>(
        http::Client::create({.low_speed_time = std::chrono::seconds(5)}).value());
    patcher.manifest_base_url = Scrambled::of(service_->url("/manifests"));
    patcher.skip_manifest_base_url = Scrambled::of(service_->url("/skip-manifests"));
    patcher.game_file_base_url = Scrambled::of(service_->url("/game"));
    patcher.single_file_base_url = Scrambled::of(service_->url("/single"));
    // As the setup step leaves them.
    fs::create_directories(patcher.vault_dir);
    fs::create_directories(patcher.game_dir);
  }

  // Serves `content` as a blob and answers its name.
  std::string blob(const std::string& content) {
    // The same bytes go under both download addresses, so a test need not know by which of them a
    // run fetches a blob.
    const std::string name = sha1_of(content);
    test::write_file(served_ / "game" / name, content);
    test::write_file(served_ / "single" / name, content);
    return name;
  }

  // Serves the game `files` (path to content) as the manifest `name` of `version`.
  void serve_game(const std::map<std::string, std::string>& files,
                  const std::string& name = "manifest.qzc",
                  uint32_t version = 1) {
    // The blob's name comes from its content alone, so two paths with equal content name one blob.
    ManifestFiles manifest;
    for (const auto& [path, content] : files)
      manifest[path] = blob(content);
    // Kept for the later comparisons. A test that writes a manifest directly does not change it.
    game_ = files;
    patch::testing::write_sealed_manifest(served_ / "manifests" / name, version, manifest);
  }

  // A game of a few files of each kind: a player's own file, moddable images, plain data.
  void serve_standard_game() {
    std::map<std::string, std::string> files = {
        {"bin/game.exe", "the game"},
        {"settings/settings.toml", "volume = 3\n"},
        {"data/ui/logo.png", as_text(test::make_png(4, 4, 1))},
        {"data/ui/title.png", as_text(test::make_png(2, 2, 2))},
    };
    // Lengths run from 1000 to 1023 and letters from 'a' to 'x', so no two packs are equal. With
    // the four files above this makes 28 paths and 28 different blobs, which lets the tests
    // compare counts in the check log with game_.size().
    for (int i = 0; i < 24; ++i)
      files["data/pack" + std::to_string(i) + ".pak"] = std::string(1000 + i, char('a' + i % 26));
    serve_game(files);
  }

  json channel_json(const app::ChannelArg& channel) {
    return {{"path", channel.path},
            {"name", channel.name},
            {"noPatch", channel.noPatch},
            {"skipPatch", channel.skipPatch},
            {"virtualize", channel.virtualize},
            {"sandbox", channel.sandbox}};
  }

  // Starts a run and returns without waiting for it. Each call takes a new channel number, 10 for
  // the first and 11 for the next, so the messages of overlapping runs stay apart. A test that
  // starts another run before finishing this one must save last_channel_ first.
  std::shared_ptr<framework::TestCall> begin_patch(
      const std::string& command = "start_patch",
      const app::ChannelArg& channel = app::public_channel()) {
    last_channel_ = next_channel_++;
    return begin(command, json{{"channel", channel_json(channel)},
                               {"onProgress", "__CHANNEL__:" + std::to_string(last_channel_)}});
  }

  // Waits for the answer and then for the channel's messages. The channel is a parameter because
  // last_channel_ may by now belong to a later call.
  Run finish(const std::shared_ptr<framework::TestCall>& record, uint64_t channel) {
    Answer answer = app::testing::wait_answer(*record);
    return {answer, record->wait_channel(channel, 60s).messages};
  }

  // Nothing else can start between the two calls here, so last_channel_ is still this run's own.
  Run patch(const std::string& command = "start_patch",
            const app::ChannelArg& channel = app::public_channel()) {
    auto record = begin_patch(command, channel);
    return finish(record, last_channel_);
  }

  // Other events on the channel are dropped and the order is kept, so a test can compare the whole
  // course of a run with one list.
  static std::vector<std::string> statuses(const std::vector<json>& messages) {
    std::vector<std::string> out;
    for (const json& m : messages)
      if (m["event"] == "status")
        out.push_back(m["data"]);
    return out;
  }

  // Every file of the served game is in the game directory with the right content.
  void expect_game_in_place(const std::map<std::string, std::string>& files) {
    // The assertion for a missing file ends this helper but not the calling test. Files in the
    // directory that are not in `files` are not noticed here.
    for (const auto& [path, content] : files) {
      ASSERT_TRUE(fs::exists(game_dir() / path)) << path;
      EXPECT_EQ(file_sha1(game_dir() / path), sha1_of(content)) << path;
    }
  }

  // Looks in the vault as well as the game directory, for the suffixes of both ways of writing a
  // file through a temporary one.
  void expect_no_temporaries() {
    for (const fs::path& root : {game_dir(), vault_dir()}) {
      if (!fs::exists(root))
        continue;
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.ends_with(gamefiles::kGameTempSuffix)) << entry.path();
        EXPECT_FALSE(name.ends_with(kAtomicTempSuffix)) << entry.path();
      }
    }
  }

  // Asks through the command, so the tests compare the text it answers, such as "idle", and not
  // the enum.
  std::string busy_state() { return call("get_busy_state").value; }

  // The public channel's directory. Another channel's has its name added, as in "Quor-Odd".
  fs::path game_dir() { return dir / "Quor"; }
  fs::path vault_dir() { return dir / "Vault"; }
  fs::path check_log() { return dir / "check_log.txt"; }

  // These paths are built from the base fixture's `dir`, which exists before any member of this
  // class. The service is declared after them and so is destroyed before them.
  fs::path served_ = dir / "served";
  fs::path control_ = dir / "control";
  std::unique_ptr<test::TestContentService> service_;
  std::map<std::string, std::string> game_;
  uint64_t next_channel_ = 10;
  uint64_t last_channel_ = 0;
};

// One installation is carried through several runs, and each part builds on the state the part
// before it left. The check log holds the latest run alone, so it is read right after the run in
// question.
TEST_F(PatchRunTest, AFreshInstallThenWarmRunsRepairsAndAReset) {
  serve_standard_game();
  Run fresh = patch();
  ASSERT_EQ(fresh.answer, resolved(nullptr));
  EXPECT_EQ(statuses(fresh.messages),
            (std::vector<std::string>{"Connecting...", "Updating mods...", "Applying mods...",
                                      "Verifying...", "Cleaning...", "Finalizing...", "Ready"}));
  expect_game_in_place(game_);
  // The player's own file is a copy; every other file is the vault's blob itself.
  for (const auto& [path, content] : game_) {
    struct stat in_game {
    }, in_vault{};
    ASSERT_EQ(::stat((game_dir() / path).c_str(), &in_game), 0);
    ASSERT_EQ(::stat((vault_dir() / sha1_of(content)).c_str(), &in_vault), 0) << path;
    // Hard links to one file share its inode number. The settings file must have a number of its
    // own, because an edit by the player would otherwise change the vault's blob; for the other
    // paths the numbers must be equal.
    EXPECT_EQ(in_game.st_ino == in_vault.st_ino, path != "settings/settings.toml") << path;
  }
  // One character per line of the log, so this single comparison fixes which lines a run writes
  // and their order.
  EXPECT_EQ(check_log_labels(check_log()), "@gmonwhvcrdfst");
  EXPECT_EQ(check_log_value(check_log(), 'n'), std::to_string(game_.size()));
  EXPECT_EQ(payloads("busy_state_changed"), (std::vector<json>{"patching", "idle"}));
  expect_no_temporaries();

  // Warm: nothing to fetch, and only a sample of the files is hashed.
  ASSERT_EQ(patch().answer, resolved(nullptr));
  EXPECT_EQ(check_log_value(check_log(), 'r'), "0");
  // Fewer than all 28 files. The size of the sample is left open.
  EXPECT_LT(std::stoul(check_log_value(check_log(), 'h')), game_.size());

  // A blob damaged in the vault (and so in the game directory, which links it) is found by the full
  // check, which hashes every blob, and repaired.
  const std::string pack = game_.at("data/pack3.pak");
  // Written in place and with the blob's own length, 1003 bytes for pack3, so the size does not
  // give the damage away and the content has to be hashed.
  test::write_file(vault_dir() / sha1_of(pack), std::string(pack.size(), 'X'));
  ASSERT_EQ(patch("verify_integrity_cmd").answer, resolved(nullptr));
  EXPECT_EQ(check_log_value(check_log(), 'h'), std::to_string(game_.size()));
  expect_game_in_place(game_);
  EXPECT_EQ(file_sha1(vault_dir() / sha1_of(pack)), sha1_of(pack));

  // The player's settings survive an ordinary run.
  fs::remove(game_dir() / "settings/settings.toml");
  test::write_file(game_dir() / "settings/settings.toml", "volume = 9\n");
  ASSERT_EQ(patch().answer, resolved(nullptr));
  EXPECT_EQ(test::read_file(game_dir() / "settings/settings.toml"), "volume = 9\n");

  // A reset removes a stray moddable file and an edit of a moddable file.
  test::write_file(game_dir() / "data/ui/stray.png", "stray");
  // Removed first because the file is a link to the vault's blob. Writing to it in place would
  // damage the blob, while a new file is an edit of the game directory alone.
  fs::remove(game_dir() / "data/ui/logo.png");
  test::write_file(game_dir() / "data/ui/logo.png", "edited");
  // The earlier runs have left their events in the list, so the comparison below begins after
  // them.
  const size_t events_before = payloads("busy_state_changed").size();
  ASSERT_EQ(patch("reset_external_files_cmd").answer, resolved(nullptr));
  EXPECT_FALSE(fs::exists(game_dir() / "data/ui/stray.png"));
  EXPECT_EQ(file_sha1(game_dir() / "data/ui/logo.png"), sha1_of(game_.at("data/ui/logo.png")));
  const auto events = payloads("busy_state_changed");
  EXPECT_EQ(std::vector<json>(events.begin() + static_cast<ptrdiff_t>(events_before), events.end()),
            (std::vector<json>{"restoring_files", "idle"}));
  expect_no_temporaries();
}

// Two paths share one blob, both linked to it, so damaging one in place damages the blob and the
// other path too. The threads are held so that the first path's check has deleted the blob before
// the second path is looked at: the second then finds no blob and a copy that matches no blob,
// which must still be reinstalled, not kept as the player's edit. The player's real edit stays.
TEST_F(PatchRunTest, BothPathsOfADamagedSharedBlobAreReinstalledByNormalAndVerifyRuns) {
  // Thirteen paths but twelve blobs, because the first two have the same content.
  std::map<std::string, std::string> files = {
      {"data/loading/first.png", "one picture for two paths"},
      {"data/loading/second.png", "one picture for two paths"},
      {"data/ui/edited.png", "a picture the player redraws"},
  };
  for (int i = 0; i < 10; ++i)
    files[fmt::format("data/ui/fill{}.png", i)] = fmt::format("picture {}", i);
  serve_game(files);
  ASSERT_EQ(patch().answer, resolved(nullptr));
  // A new file takes the place of the link, so the vault keeps the served picture and only this
  // path differs from it.
  fs::remove(game_dir() / "data/ui/edited.png");
  test::write_file(game_dir() / "data/ui/edited.png", "redrawn by the player");
  // The path's position in name order: first.png is 0 and second.png is 1, so the barrier is told
  // to hold at 1.
  const size_t second_at =
      static_cast<size_t>(std::distance(files.begin(), files.find("data/loading/second.png")));

  for (const char* command : {"start_patch", "verify_integrity_cmd"}) {
    SCOPED_TRACE(command);
    // Not removed first, so the write reaches the shared blob. The next line proves that it did,
    // and on the second pass also that the first pass linked both paths to one blob again.
    test::write_file(game_dir() / "data/loading/first.png", "damaged in place");
    ASSERT_EQ(test::read_file(game_dir() / "data/loading/second.png"), "damaged in place");
    {
      // The hook lasts for this block alone, so each command gets a new barrier. It is given the
      // number of verification threads because it has to hold them all in step.
      patch::ScopedVerifyFileHook hold(
          patch::testing::VerifyBarrier(second_at, patch::verification_thread_count()));
      ASSERT_EQ(patch(command).answer, resolved(nullptr));
    }
    for (const auto& [path, content] : files) {
      if (path != "data/ui/edited.png") {
        EXPECT_EQ(test::read_file(game_dir() / path), content) << path;
      }
    }
    EXPECT_EQ(test::read_file(game_dir() / "data/ui/edited.png"), "redrawn by the player");
  }
}

TEST_F(PatchRunTest, TheLaterArchiveInNameOrderWinsAndABrokenOneIsSkipped) {
  serve_standard_game();
  const auto first = test::make_png(3, 3, 7);
  const auto second = test::make_png(5, 2, 8);
  const fs::path mods = dir / "Mods";
  fs::create_directories(mods);
  // Created before aa.tar, so that the order of creation cannot be what lets it win.
  test::write_file(mods / "zz.tar",
                   mods::testing::tar_archive_of({{"data/ui/logo.png", as_text(second)}}));
  test::write_file(mods / "aa.tar",
                   mods::testing::tar_archive_of({{"data/ui/logo.png", as_text(first)}}));
  test::write_file(mods / "mm.tar", "not a tar archive at all, just some text to read");
  fs::create_directory(mods / "dir.tar");
  // Opening a named pipe for reading blocks until something writes to it, and nothing here does. A
  // run that opened it like an ordinary archive would never end.
  ASSERT_EQ(::mkfifo((mods / "fifo.tar").c_str(), 0600), 0);

  Run run = patch();
  ASSERT_EQ(run.answer, resolved(nullptr));
  EXPECT_EQ(statuses(run.messages).back(), "Ready");
  // The installed file is not the archive's image byte for byte: images from mods are sanitized
  // first. The expected hash is therefore taken from the sanitized form of the second image.
  const auto clean =
      mods::sanitize_mod_file("data/ui/logo.png", gamefiles::ModdableKind::kData, second);
  ASSERT_TRUE(clean);
  EXPECT_EQ(file_sha1(game_dir() / "data/ui/logo.png"), to_hex(sha1(*clean)));
  // Nothing else of the game changed.
  auto rest = game_;
  rest.erase("data/ui/logo.png");
  expect_game_in_place(rest);
}

TEST_F(PatchRunTest, ManifestFailuresRejectWithTheirTextAndLeaveTheLauncherIdle) {
  serve_standard_game();
  const auto sealed = test::read_file_bytes(served_ / "manifests" / "manifest.qzc");
  auto garbled = sealed;
  // One changed bit in the middle, with the length left as it was.
  garbled[sealed.size() / 2] ^= 0x10;
  auto other_key = sealed;
  // The first 12 bytes stay as they are and each byte after them is changed, so the length is
  // right but nothing in the rest is.
  for (size_t i = 12; i < other_key.size(); ++i)
    other_key[i] ^= 0x33;

  // `faults` is the service's instruction for the manifest's address, with "{}" for none. Without
  // a `body` the good manifest is served. `text` is the whole rejection, not just its beginning.
  struct Case {
    std::string name;
    std::string faults;  // for /manifests/manifest.qzc
    std::optional<std::vector<uint8_t>> body;
    std::string text;
  };
  // The three manifests that arrive but cannot be opened reject with an empty text. The endless
  // one is stopped once it passes 134217728 bytes, which is 128 MiB, so that a response without an
  // end cannot fill the memory.
  const std::vector<Case> cases = {
      {"404",
       R"({"statuses": [404], "body": "nope"})",
       {},
       "Failed to fetch manifest (404 Not Found): nope"},
      {"599",
       R"({"statuses": [599]})",
       {},
       "Failed to fetch manifest (599 <unknown status code>): fault 599"},
      {"garbled", "{}", garbled, ""},
      {"truncated", "{}", std::vector<uint8_t>(sealed.begin(), sealed.end() - 5), ""},
      {"wrong key", "{}", other_key, ""},
      {"endless",
       R"({"endless": true})",
       {},
       "Failed to fetch manifest: more than 134217728 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->set_faults(R"({"/manifests/manifest.qzc": )" + c.faults + "}");
    // Written for each case, also for those without a body, because the case before may have left
    // a spoiled manifest there.
    test::write_file(served_ / "manifests" / "manifest.qzc", c.body.value_or(sealed));
    Run run = patch();
    EXPECT_EQ(run.answer, rejected(c.text));
    EXPECT_EQ(statuses(run.messages), std::vector<std::string>{"Connecting..."});
    EXPECT_EQ(busy_state(), "idle");
    // A failed run still completes its log: it has the first two lines and the last line of a full
    // run and none of those between.
    EXPECT_EQ(check_log_labels(check_log()), "@gt");
  }
  // Checked after all the cases: none of them got as far as storing a blob.
  EXPECT_TRUE(fs::is_empty(vault_dir()));
}

TEST_F(PatchRunTest, AFailedVerificationKeepsTheNewManifestAsLastPatched) {
  // A blob name the run cannot use fails the verification.
  patch::testing::write_sealed_manifest(served_ / "manifests" / "manifest.qzc", 9,
                                        {{"data/a.pak", std::string("NotAHexDigest")}});
  Run run = patch();
  EXPECT_FALSE(run.answer.ok);
  // The manifest itself opens and is accepted, so it is recorded even though the run then fails.
  // Version 9 and the unusable name both show that the record comes from this manifest.
  auto recorded =
      app::patched_hashes_for_channel(managed<app::PatcherState>(), app::public_channel());
  ASSERT_NE(recorded, nullptr);
  EXPECT_EQ(recorded->version, 9u);
  EXPECT_EQ(recorded->hashes, (app::FileHashMap{{"data/a.pak", "NotAHexDigest"}}));
  EXPECT_EQ(busy_state(), "idle");
}

TEST_F(PatchRunTest, OneRunAtATimeAndTheBusyStateAroundIt) {
  serve_standard_game();
  // Slow downloads keep the first run going.
  service_->set_faults(R"({"*": {"rate": 20000}})");
  // The start-up state does not keep a patch from starting, unlike the "patching" state further
  // down.
  ASSERT_EQ(busy_state(), "checking_for_updates");
  auto first = begin_patch();
  // Saved now because the refused calls below take channel numbers of their own.
  const uint64_t first_channel = last_channel_;
  ASSERT_TRUE(test::eventually([&] { return busy_state() == "patching"; }));
  EXPECT_EQ(patch().answer, rejected("App is busy"));
  EXPECT_EQ(patch("reset_external_files_cmd").answer, rejected("App is busy"));
  service_->set_faults("{}");
  Run run = finish(first, first_channel);
  EXPECT_EQ(run.answer, resolved(nullptr));
  EXPECT_EQ(statuses(run.messages).back(), "Ready");
  expect_game_in_place(game_);
  // One pair of events for three calls: the two refused ones changed nothing that is announced.
  EXPECT_EQ(payloads("busy_state_changed"), (std::vector<json>{"patching", "idle"}));

  // Without "onProgress" the call is refused before the busy state is touched.
  EXPECT_EQ(call("start_patch", json{{"channel", channel_json(app::public_channel())}}),
            rejected("invalid args `onProgress` for command `start_patch`: "
                     "command start_patch "
                     "missing required key onProgress"));
  EXPECT_EQ(payloads("busy_state_changed").size(), 2u);
}

TEST_F(PatchRunTest, ACancelBeforeTheRunIsForgottenAndOneDuringItEndsItQuietly) {
  serve_standard_game();
  // Sets the cancel flag while nothing runs. The next run must clear it when it starts, or it
  // would end before reaching "Ready".
  EXPECT_EQ(call("cancel_patch"), resolved(nullptr));
  Run run = patch();
  ASSERT_EQ(run.answer, resolved(nullptr));
  EXPECT_EQ(statuses(run.messages).back(), "Ready");

  service_->set_faults(R"({"/manifests/manifest.qzc": {"stall_after": 3}})");
  auto stalled = begin_patch();
  const uint64_t channel = last_channel_;
  ASSERT_TRUE(test::eventually([&] {
    return std::any_of(service_->requests().begin(), service_->requests().end(),
                       [](const auto& r) { return r.path == "/manifests/manifest.qzc"; });
  }));
  // A cancel that came before the run's start would be forgotten, as the first half of the test
  // shows, so the run is given time to get under way.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(call("cancel_patch"), resolved(nullptr));
  Run cancelled = finish(stalled, channel);
  // A cancelled run answers like a successful one. What tells them apart is the status list, which
  // stops before "Ready".
  EXPECT_EQ(cancelled.answer, resolved(nullptr));
  EXPECT_EQ(statuses(cancelled.messages), std::vector<std::string>{"Connecting..."});
  EXPECT_EQ(busy_state(), "idle");
}

TEST_F(PatchRunTest, ManifestsThatReachOutsideAreRefusedBeforeAnythingIsTouched) {
  serve_standard_game();
  // A good installation comes first, so that the trees compared below have files which a refused
  // manifest could have changed or removed.
  ASSERT_EQ(patch().answer, resolved(nullptr));
  const fs::path sibling = dir / "Sibling";
  test::write_file(sibling / "keep.txt", "keep");
  // A valid name of a blob that is really served, so in the first three cases the path alone is at
  // fault.
  const std::string good = blob("content");
  // The third path goes down one folder and up two, so it leaves the game directory although it
  // does not begin with "..". In the last case the second field is sound and the third holds the
  // unsafe name, which shows that this one is checked as well.
  const std::vector<std::pair<ManifestFiles, std::string>> cases = {
      {{{"../escape", good}}, "Invalid manifest: unsafe path \"../escape\""},
      {{{"/abs", good}}, "Invalid manifest: unsafe path \"/abs\""},
      {{{"a/../../b", good}}, "Invalid manifest: unsafe path \"a/../../b\""},
      {{{"data/x.pak", std::string("../Quor/x")}}, "Invalid manifest: unsafe blob name"},
      {{{"data/y.pak", EncryptedEntry{"k", good, "../x"}}}, "Invalid manifest: unsafe blob name"},
  };
  for (const auto& [files, text] : cases) {
    SCOPED_TRACE(text);
    const auto game = tree_hashes(game_dir()), vault = tree_hashes(vault_dir()),
               side = tree_hashes(sibling);
    patch::testing::write_sealed_manifest(served_ / "manifests" / "manifest.qzc", 2, files);
    Run run = patch();
    ASSERT_FALSE(run.answer.ok);
    // Compares the beginning, since the rejection may go on after this text.
    EXPECT_TRUE(run.answer.value.get<std::string>().starts_with(text)) << run.answer.value;
    EXPECT_EQ(tree_hashes(game_dir()), game);
    EXPECT_EQ(tree_hashes(vault_dir()), vault);
    EXPECT_EQ(tree_hashes(sibling), side);
  }
}

TEST_F(PatchRunTest, ChannelPathsAreCheckedAndEncoded) {
  // In an address '?' begins the query and '#' the fragment. Unencoded, this path would ask for
  // "a" alone and miss the manifest, which is served under the full name.
  serve_game({{"data/a.pak", "a"}}, "a?b#c");
  Run run = patch("start_patch", {.path = "a?b#c", .name = "Odd"});
  ASSERT_EQ(run.answer, resolved(nullptr));
  EXPECT_EQ(file_sha1(dir / "Quor-Odd" / "data/a.pak"), sha1_of("a"));

  // The blank path is reported as "", so the blanks are trimmed before the path is checked.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../x", "unsafe path \"../x\""},
      {"a/../b", "unsafe path \"a/../b\""},
      {"   ", "unsafe path \"\""},
  };
  for (const auto& [path, text] : cases) {
    Run refused = patch("start_patch", {.path = path, .name = "Dev"});
    ASSERT_FALSE(refused.answer.ok) << path;
    EXPECT_TRUE(refused.answer.value.get<std::string>().starts_with(text)) << refused.answer.value;
  }
  // No folder but the two channels' game directories was made beside the public one.
  std::set<std::string> made;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().starts_with("Quor"))
      made.insert(entry.path().filename().string());
  // "Quor-Dev" is expected although its runs were refused: the directory follows from the
  // channel's name, which was fine, and not from its path.
  EXPECT_EQ(made, (std::set<std::string>{"Quor", "Quor-Odd", "Quor-Dev"}));
}

TEST_F(PatchRunTest, ASandboxedChannelCountsItsGrantsAndRepairsThemWhenAskedOrBroken) {
  serve_standard_game();
  // A launcher whose base directory is the user's data folder sandboxes its channels.
  test::ScopedEnv data_home("XDG_DATA_HOME", dir.path().string());
  auto sandbox = std::make_shared<platform::testing::ScriptedSandbox>();
  sandbox->granted = 3;
  managed<app::PatcherState>().sandbox = sandbox;

  ASSERT_EQ(patch().answer, resolved(nullptr));
  // The same lines as a run without a sandbox, with 'p' added after the first and 'q' before the
  // last.
  EXPECT_EQ(check_log_labels(check_log()), "@pgmonwhvcrdfsqt");
  EXPECT_EQ(check_log_value(check_log(), 'p'), "3");
  EXPECT_EQ(sandbox->grant_calls, 1);
  EXPECT_EQ(sandbox->repair_calls, 0);

  // The full check repairs the grants, and so does a run after one that found them broken.
  ASSERT_EQ(patch("verify_integrity_cmd").answer, resolved(nullptr));
  EXPECT_EQ(sandbox->repair_calls, 1);
  const std::string key = std::string(app::kSandboxHealthFlag) + ":Public";
  // Leaves the mark of a run that found the grants broken. The key ends in the channel's name, so
  // it concerns the public channel alone. The ordinary run that follows must then repair, taking
  // the count from 1 to 2.
  ASSERT_TRUE(app::store_put_sealed(store.config, kv::bytes_of(key), kv::bytes_of("broken")));
  ASSERT_EQ(patch().answer, resolved(nullptr));
  EXPECT_EQ(sandbox->repair_calls, 2);

  // Without a token the run goes on with no grants, probes or count.
  sandbox->token_failure = "no Landlock here";
  ASSERT_EQ(patch().answer, resolved(nullptr));
  EXPECT_EQ(check_log_labels(check_log()), "@gmonwhvcrdfst");
  // The three runs with a token made one grant call each, and this fourth run added none.
  EXPECT_EQ(sandbox->grant_calls, 3);
}

// The driver program, killed at a moment of its run.
class DriverKillTest : public PatchRunTest {
 protected:
  // Runs the patch in a process of its own, which can be killed without ending the test. The tests
  // keep each Driver in a block, so its destructor has dealt with the process before the next
  // step.
  struct Driver {
    explicit Driver(std::vector<std::string> argv) {
      argv.insert(argv.begin(), QZ_BINARY_DIR "/qz_patch_driver");
      child = test::spawn(argv).value();
    }
    // Reads lines until one holds `marker`; answers whether one did.
    bool wait_for(const std::string& marker) {
      // Lines read on the way are kept, so finish() can add the rest to them. The wait of 60
      // seconds is for each line and not for the whole; when no further line comes the answer is
      // false.
      while (auto line = test::read_line(child.out, 60s)) {
        lines.push_back(*line);
        if (line->find(marker) != std::string::npos)
          return true;
      }
      return false;
    }
    // Reads the output to its end before waiting for the exit, since a child blocked on a full
    // pipe would never exit. Answers -1 when no exit code comes in time, which no test takes for
    // success.
    int finish() {
      while (auto line = test::read_line(child.out, 120s))
        lines.push_back(*line);
      return test::wait_exit(child.pid, 10s).value_or(-1);
    }
    // Also runs when an assertion leaves the test early, so a driver does not outlive its test.
    ~Driver() { test::end_child(child); }
    test::Child child;
    std::vector<std::string> lines;
  };

  std::vector<std::string> driver_args(const std::string& mode = "") {
    std::vector<std::string> argv = {dir.path().string(), "manifest.qzc", "Public",
                                     service_->url("")};
    if (!mode.empty())
      argv.push_back(mode);
    return argv;
  }

  // The letters repeat after 26 files, but the lengths do not: files 0 and 26 are both full of
  // 'A', with 65536 and 65562 bytes at the default size. All 120 packs are therefore different
  // blobs, and each has to be fetched and installed.
  void serve_big_game(size_t size = 64 * 1024) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 120; ++i)
      files["data/big" + std::to_string(i) + ".pak"] =
          std::string(size + i, static_cast<char>('A' + i % 26));
    files["settings/settings.toml"] = "x = 1\n";
    serve_game(files);
  }

  // What must hold wherever the kill fell: one ordinary run succeeds, puts the whole game in
  // place, leaves no temporaries from either process, and the store can still be opened.
  void expect_complete_run_after_kill() {
    service_->set_faults("{}");
    Driver again(driver_args());
    EXPECT_EQ(again.finish(), 0);
    // Guards the access to the line before the last one below.
    ASSERT_GE(again.lines.size(), 2u);
    EXPECT_EQ(again.lines.back(), "ok");
    EXPECT_EQ(again.lines[again.lines.size() - 2], R"({"event":"status","data":"Ready"})");
    expect_game_in_place(game_);
    expect_no_temporaries();
    EXPECT_TRUE(app::open_local_store(dir.path()));
  }
};

TEST_F(DriverKillTest, KilledWhileVerifying) {
  // Large enough that hashing every blob takes a while.
  serve_big_game(1024 * 1024);
  {
    // A complete installation first, so that the second driver has about 120 MiB of blobs to hash.
    Driver first(driver_args());
    ASSERT_EQ(first.finish(), 0);
  }
  {
    Driver verifying(driver_args("verify"));
    // Killing only after this line places the kill inside the full check and not in the start of
    // the process.
    ASSERT_TRUE(verifying.wait_for("Verifying integrity"));
    ::kill(verifying.child.pid, SIGKILL);
  }
  expect_complete_run_after_kill();
}

TEST_F(DriverKillTest, KilledMidDownload) {
  serve_big_game();
  // Slows the downloads, so that transfers are still going when the first of them is reported and
  // the driver is killed.
  service_->set_faults(R"({"*": {"rate": 100000}})");
  {
    Driver downloading(driver_args());
    ASSERT_TRUE(downloading.wait_for("\"downloadFile\""));
    ::kill(downloading.child.pid, SIGKILL);
  }
  expect_complete_run_after_kill();
}

TEST_F(DriverKillTest, KilledWhileInstalling) {
  serve_big_game();
  {
    Driver installing(driver_args());
    // The last status before "Ready", so the kill falls late in the run, when the downloads are
    // done.
    ASSERT_TRUE(installing.wait_for("Finalizing..."));
    ::kill(installing.child.pid, SIGKILL);
  }
  expect_complete_run_after_kill();
}

// Killed while its verification deletes damaged blobs, after the first files' checks and before
// anything is reinstalled: the next run repairs every damaged file, also those whose blob the
// killed run deleted, and keeps the player's own edit.
TEST_F(DriverKillTest, KilledAfterVerificationDeletedDamagedBlobs) {
  constexpr size_t kFiles = 40;
  constexpr size_t kHoldAt = 20;
  std::map<std::string, std::string> files;
  // Two digits make the order by name the order by number, so position 20, where the verification
  // is held, is file f20.
  for (size_t i = 0; i < kFiles; ++i)
    files[fmt::format("data/ui/f{:02}.png", i)] = fmt::format("picture {}", i);
  serve_game(files);
  {
    Driver first(driver_args());
    ASSERT_EQ(first.finish(), 0);
  }
  // Number 4 comes before the hold, so the killed runs do check this file and still have to leave
  // it alone.
  const std::string edited = "data/ui/f04.png";
  fs::remove(game_dir() / edited);
  test::write_file(game_dir() / edited, "drawn by the player");

  // An ordinary run and a full check are each killed once. The second pass also needs the first to
  // have repaired everything, since it damages the same files again.
  for (const std::string mode : {"", "verify"}) {
    SCOPED_TRACE(mode);
    std::vector<size_t> damaged;
    // Takes 0, 3, 6 and so on up to 39, which is 14 files: seven before the hold, the last of them
    // 18, and seven after it, the first of them 21.
    for (size_t i = 0; i < kFiles; i += 3) {
      const std::string path = fmt::format("data/ui/f{:02}.png", i);
      if (path == edited)
        continue;
      // Written in place through the link, so the vault's blob is damaged together with the game's
      // file.
      test::write_file(game_dir() / path, "damaged " + files.at(path));
      damaged.push_back(i);
    }
    {
      std::vector<std::string> args = driver_args(mode);
      args.push_back(fmt::format("hold-verification-at={}", kHoldAt));
      Driver killed(args);
      ASSERT_TRUE(killed.wait_for("holding verification"));
      ::kill(killed.child.pid, SIGKILL);
    }
    // The files before the hold were checked and their damaged blobs deleted, each recorded to
    // repair first; the rest not yet.
    auto blob_of = [&](size_t i) {
      return sha1_of(files.at(fmt::format("data/ui/f{:02}.png", i)));
    };
    {
      // Read from the store after the kill, so it shows what the killed process had really saved.
      // The marks matter because a file that matches no blob, and whose blob is gone, would
      // otherwise look like the player's own edit and be kept.
      const gamefiles::BlobsToRepair marked(store.verification);
      for (size_t i : damaged) {
        // For 18 the blob must be gone and marked; for 21 it must still be there, damaged, and not
        // marked.
        EXPECT_EQ(fs::exists(vault_dir() / blob_of(i)), i >= kHoldAt) << i;
        EXPECT_EQ(marked.contains(blob_of(i)), i < kHoldAt) << i;
      }
    }

    // Started without a mode, so an ordinary run has to finish the repair even after a killed full
    // check.
    Driver again(driver_args());
    EXPECT_EQ(again.finish(), 0);
    ASSERT_FALSE(again.lines.empty());
    EXPECT_EQ(again.lines.back(), "ok");
    for (const auto& [path, content] : files) {
      if (path != edited) {
        EXPECT_EQ(test::read_file(game_dir() / path), content) << path;
      }
    }
    EXPECT_EQ(test::read_file(game_dir() / edited), "drawn by the player");
    // Loaded anew, since `marked` showed the state before the repair. A finished run must have
    // taken away the marks of all the damaged blobs.
    const gamefiles::BlobsToRepair left(store.verification);
    for (size_t i : damaged)
      EXPECT_FALSE(left.contains(blob_of(i))) << i;
  }
}

}  // namespace
}  // namespace qz::launcher

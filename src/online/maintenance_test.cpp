// The maintenance check against the stand-in of the service's web API
// (tests/peers/online/service.mjs) and the content service's stand-in
// (tests/peers/content/content_server.py) serving manifests sealed by the manifest peer
// (tests/peers/manifest/make_manifests.py), through the command table; and the notice file's
// reading on real files, with Node's TextDecoder as the judge of the lossy decoding.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/channel_arg.h"
#include "app/patcher_state.h"
#include "base/hash.h"
#include "base/http_client.h"
#include "online/maintenance.h"
#include "online/online_fixture.h"
#include "patch/testing/peer_manifest.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/peers.h"

namespace qz::online {
namespace {

namespace fs = std::filesystem;
using app::testing::Answer;
using app::testing::rejected;
using app::testing::resolved;
using nlohmann::json;
using patch::testing::EncryptedEntry;
using patch::testing::ManifestFiles;

const std::string kMaintenanceWebToken = "web-token-9";
// With the switch off the note is still a member of the answer, as null, and is not left out.
const json kOff = {{"active", false}, {"note", nullptr}};

// A missing note becomes an explicit null, so the expected object has both members either way.
json on_with(std::optional<std::string> note) {
  return {{"active", true}, {"note", note ? json(*note) : json(nullptr)}};
}

std::string sha1_hex(std::string_view bytes) {
  return to_hex(sha1(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
}

class MaintenanceTest : public testing::OnlineFixture {
 protected:
  MaintenanceTest() {
    register_online_commands(table, settings());
    for (const char* folder : {"manifests", "single"})
      fs::create_directories(served_ / folder);
    fs::create_directories(control_);
    content_ = std::make_unique<test::TestContentService>(served_, control_);
    // `managed` gives a reference, so these assignments change the very state the command is
    // handed later. They have to be made before the first command runs.
    app::PatcherState& patcher = managed<app::PatcherState>();
    patcher.http = std::make_shared<const http::Client>(http::Client::create({}).value());
    patcher.manifest_base_url = Scrambled::of(content_->url("/manifests"));
    patcher.single_file_base_url = Scrambled::of(content_->url("/single"));
    // Idle is a state in which a check goes on to the content service; tests of the busy states
    // set another one.
    set_busy(app::BusyState::kIdle);
  }

  // The name takes part in the game directory, not in the choice of service path: "PTR" gives a
  // directory called Quor-PTR.
  static json channel(const std::string& path, const std::string& name = "Public") {
    return {{"path", path}, {"name", name}};
  }
  fs::path game_dir(const json& ch) {
    // Asks the launcher's own function for the directory, so the tests look for the notice where
    // the check puts it.
    return app::channel_game_dir(managed<app::PatcherState>(),
                                 app::ChannelArg{.path = ch["path"], .name = ch["name"]});
  }
  void set_busy(app::BusyState state) { managed<app::AppState>().busy->set(state); }

  // The answer, its object's members in the order the page gets them.
  std::string answer_text(const json& ch) {
    // nlohmann::json sorts an object's members by key, so a parsed answer could not show their
    // order; the raw text does. If nothing comes within two minutes the result is a text that no
    // expectation matches.
    auto answer = begin("maintenance_status", json{{"channel", ch}})->wait(std::chrono::minutes(2));
    if (!answer)
      return "<no answer>";
    return (answer->ok ? "resolved " : "rejected ") + answer->text;
  }
  // Gives a parsed answer, for tests where the order of the members does not matter.
  Answer status(const json& ch) { return call("maintenance_status", json{{"channel", ch}}); }

  // Seals `files` as the manifest at `path`.
  void publish(const std::string& path, const ManifestFiles& files) {
    // Publishing to the same path again replaces the manifest, which lets one test run several
    // checks against different ones.
    patch::testing::write_sealed_manifest(served_ / "manifests" / path, 7, files);
  }
  // Serves `bytes` as a single game file; answers its name.
  std::string serve(std::string_view bytes) {
    // The name follows from the bytes, so the result can go straight into a manifest entry, and
    // serving the same bytes twice gives the same name.
    const std::string blob = sha1_hex(bytes);
    test::write_file(served_ / "single" / blob, bytes);
    return blob;
  }
  // The paths the content service was asked for so far.
  std::vector<std::string> content_paths() const {
    // The list grows through the whole test. A test with several checks therefore compares the
    // full history or just its last path.
    std::vector<std::string> out;
    for (const auto& served : content_->requests())
      out.push_back(served.path);
    return out;
  }
  std::vector<std::string> service_paths() const {
    std::vector<std::string> out;
    for (const json& r : service().requests())
      out.push_back(r["path"]);
    return out;
  }

  // Declared before the paths built from it, since members are initialised in this order. They are
  // destroyed in reverse, so the content service is gone before its directory is removed.
  TempDir content_dir_;
  fs::path served_ = content_dir_ / "served";
  fs::path control_ = content_dir_ / "control";
  std::unique_ptr<test::TestContentService> content_;
};

// The path decides, not the name, which is "Public" in every case here. Blanks around the path do
// not count but case does: " manifest.qzc\n" is the public channel, "Manifest.qzc" a test channel.
TEST_F(MaintenanceTest, ThePublicChannelAsksRestWithoutATokenATestChannelPtrRestWithOne) {
  // Signed in for the public cases too, so a missing header there is the check's choice and not
  // the lack of a token.
  sign_in({{testing::kWebApiResource, kMaintenanceWebToken}});
  struct Case {
    std::string path;
    std::string asked;
    std::optional<std::string> authorization;
  };
  const std::vector<Case> cases = {
      {" manifest.qzc\n", "/rest/game/maintenance", std::nullopt},
      {"manifest.qzc", "/rest/game/maintenance", std::nullopt},
      {"Manifest.qzc", "/ptr-rest/game/maintenance", "Bearer " + kMaintenanceWebToken},
      {"ptr/manifest.qzc", "/ptr-rest/game/maintenance", "Bearer " + kMaintenanceWebToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Drops the requests logged by the case before; without it the count of one below would hold
    // only for the first case.
    service().reset();
    service().configure({{"tokens", {kMaintenanceWebToken}}});
    EXPECT_EQ(answer_text(channel(c.path)), R"(resolved {"active":false,"note":null})");
    const std::vector<json> sent = service().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"], c.asked);
    EXPECT_EQ(sent[0]["query"], "");
    // For the public channel the header has to be missing altogether; an empty one would fail as
    // well.
    if (c.authorization)
      EXPECT_EQ(sent[0]["headers"]["authorization"], *c.authorization);
    else
      EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
  }
  // Off touches nothing else.
  EXPECT_TRUE(content_paths().empty());
}

// The fixture stores no session by itself, so leaving out sign_in is enough. The failure comes
// without the "maintenance check failed: " prefix, which belongs to requests that were really
// sent.
TEST_F(MaintenanceTest, ATestChannelWithoutASessionFailsWithTheTokenTextAndAsksNothing) {
  EXPECT_EQ(status(channel("Manifest.qzc")), rejected("SessionExpired"));
  EXPECT_TRUE(service().requests().empty());
  // The public channel needs nobody signed in.
  EXPECT_EQ(status(channel("manifest.qzc")), resolved(kOff));
}

TEST_F(MaintenanceTest, TheAnswerIsTrimmedTextOfOneOrZero) {
  const std::string unexpected = "unexpected maintenance answer: ";
  // The failure text quotes at most 32 characters, counted as characters and not bytes. Here that
  // is the two-byte 'é' and 31 of the 39 'x', so 2 + 31 = 33 bytes are expected.
  const std::string forty = "\xc3\xa9" + std::string(39, 'x');  // 40 characters, 41 bytes
  struct Case {
    std::string what;
    json script;
    Answer answer;
  };
  // Trimming takes Unicode blanks too, such as U+00A0 and U+2003. The failure quotes the trimmed
  // text, so an empty body and one of blanks only both leave nothing after the prefix. Each of the
  // bytes FF and FE becomes a U+FFFD of its own.
  const std::vector<Case> cases = {
      {"one and a line break", {{"body", "1\n"}}, resolved(on_with(std::nullopt))},
      {"zero between blanks", {{"body", " 0 "}}, resolved(kOff)},
      {"Unicode blanks", {{"body", "\u00a01\u2003"}}, resolved(on_with(std::nullopt))},
      {"a word", {{"body", "true"}}, rejected(unexpected + "true")},
      {"nothing", {{"body", ""}}, rejected(unexpected)},
      {"blanks only", {{"body", " \r\n"}}, rejected(unexpected)},
      {"one twice", {{"body", "11"}}, rejected(unexpected + "11")},
      {"forty characters", {{"body", forty}}, rejected(unexpected + forty.substr(0, 33))},
      {"bytes that are no UTF-8", {{"hex", "fffe"}}, rejected(unexpected + "\ufffd\ufffd")},
      {"a success status other than 200", {{"status", 203}, {"body", "0"}}, resolved(kOff)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service().script("/rest/game/maintenance", c.script);
    EXPECT_EQ(status(channel("manifest.qzc")), c.answer);
  }
}

TEST_F(MaintenanceTest, NoAnswerAFailedStatusOrABrokenBodyIsAFailedCheck) {
  const std::string failed = "maintenance check failed: ";
  // The body would mean "on", but the status is judged first, so a 503 is a failed check.
  service().script("/rest/game/maintenance", {{"status", 503}, {"body", "1"}});
  EXPECT_EQ(status(channel("manifest.qzc")),
            rejected(failed + "HTTP status server error (503 Service Unavailable) for url (" +
                     base() + "/rest/game/maintenance)"));
  service().script("/rest/game/maintenance", {{"status", 404}});
  EXPECT_EQ(status(channel("manifest.qzc")),
            rejected(failed + "HTTP status client error (404 Not Found) for url (" + base() +
                     "/rest/game/maintenance)"));
  // For these faults only the prefix and the presence of some detail after it are required, not
  // the wording.
  for (const std::string fault : {"cut", "headers-only"}) {
    SCOPED_TRACE(fault);
    service().script("/rest/game/maintenance", {{"fault", fault}});
    const Answer answer = status(channel("manifest.qzc"));
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.get<std::string>().starts_with(failed)) << answer.value;
    EXPECT_GT(answer.value.get<std::string>().size(), failed.size());
  }
  // A test channel whose token the service refuses.
  sign_in({{testing::kWebApiResource, "stale"}});
  EXPECT_EQ(status(channel("Manifest.qzc")),
            rejected(failed + "HTTP status client error (401 Unauthorized) for url (" + base() +
                     "/ptr-rest/game/maintenance)"));
}

// Follows a notice through its life: fetched when there is none, left alone while it matches the
// manifest entry, fetched again after a local change. Each check reads the manifest again.
TEST_F(MaintenanceTest, OnAndIdleBringsTheNoticeUpToDateFromTheFirstMatchingEntry) {
  service().configure({{"maintenance", "1"}});
  const std::string first = serve("Back at noon.\n");
  const std::string second = serve("not this one");
  // Bytewise order: the upper-case spelling comes first.
  publish("manifest.qzc",
          {{"MAINTENANCE.TXT", first}, {"maintenance.txt", second}, {"other.dat", serve("x")}});
  const json pub = channel("manifest.qzc");
  EXPECT_EQ(answer_text(pub), R"(resolved {"active":true,"note":"Back at noon."})");
  // The file keeps its line break, because it must match the hash in the manifest; only the
  // answered note is trimmed.
  EXPECT_EQ(test::read_file(game_dir(pub) / "maintenance.txt"), "Back at noon.\n");
  EXPECT_EQ(content_paths(),
            (std::vector<std::string>{"/manifests/manifest.qzc", "/single/" + first}));

  // The file is current: it is not fetched again.
  EXPECT_EQ(status(pub), resolved(on_with("Back at noon.")));
  // The second check adds a manifest request and no file request.
  EXPECT_EQ(content_paths(),
            (std::vector<std::string>{"/manifests/manifest.qzc", "/single/" + first,
                                      "/manifests/manifest.qzc"}));

  // A changed local copy is replaced; a test channel's notice lies in its own game directory.
  test::write_file(game_dir(pub) / "maintenance.txt", "edited");
  EXPECT_EQ(status(pub), resolved(on_with("Back at noon.")));
  // Looking at the last path is enough: had the file not been fetched, that would be the
  // manifest's.
  EXPECT_EQ(content_paths().back(), "/single/" + first);

  // ptr.qzc is a test channel, so this check needs a token. The new configuration leaves the
  // switch set to "1" above as it was.
  sign_in({{testing::kWebApiResource, kMaintenanceWebToken}});
  service().configure({{"tokens", {kMaintenanceWebToken}}});
  publish("ptr.qzc", {{"Maintenance.txt", second}});
  const json ptr = channel("ptr.qzc", "PTR");
  EXPECT_EQ(status(ptr), resolved(on_with("not this one")));
  EXPECT_EQ(test::read_file(game_dir(ptr) / "maintenance.txt"), "not this one");
  EXPECT_EQ(game_dir(ptr).filename(), "Quor-PTR");
}

// Whatever is wrong with the manifest or its entry, the check still resolves, with the notice that
// is already on disk.
TEST_F(MaintenanceTest, WithoutAPlainEntryOrAUsableManifestTheOldNoticeStays) {
  service().configure({{"maintenance", "1"}});
  const std::string fresh = serve("fresh notice");
  const json pub = channel("manifest.qzc");
  const fs::path notice = game_dir(pub) / "maintenance.txt";
  fs::create_directories(game_dir(pub));
  struct Case {
    std::string what;
    std::optional<ManifestFiles> manifest;  // none: the bytes below
    std::string bytes = {};
  };
  // 'M' sorts before 'm', so the encrypted entry is the first match; the plain one after it is not
  // tried. "../x" is turned down before it can become part of an address, while the upper-case
  // hash is asked for and not found.
  const std::vector<Case> cases = {
      {"an encrypted entry first",
       ManifestFiles{{"Maintenance.txt", EncryptedEntry{"k", "o", fresh}},
                     {"maintenance.txt", fresh}}},
      {"no entry", ManifestFiles{{"maintenance.txt.bak", fresh}}},
      {"a hash that is a path", ManifestFiles{{"maintenance.txt", "../x"}}},
      {"an upper-case hash", ManifestFiles{{"maintenance.txt", "F" + fresh.substr(1)}}},
      {"garbage", std::nullopt, std::string(200, 'g')},
      {"an empty manifest", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, so that one case cannot spoil the next.
    test::write_file(notice, "old notice");
    if (c.manifest)
      publish("manifest.qzc", *c.manifest);
    else
      test::write_file(served_ / "manifests/manifest.qzc", c.bytes);
    EXPECT_EQ(status(pub), resolved(on_with("old notice")));
    EXPECT_EQ(test::read_file(notice), "old notice");
    // The listing also shows that a failed fetch leaves no temporary file beside the notice.
    EXPECT_EQ(test::names_in(game_dir(pub)), std::vector<std::string>{"maintenance.txt"});
  }
  // No notice anywhere: null.
  fs::remove(notice);
  fs::remove(served_ / "manifests/manifest.qzc");
  // Even a missing manifest does not fail the check: the switch has been read, and only the note
  // is null.
  EXPECT_EQ(status(pub), resolved(on_with(std::nullopt)));
  // Only the upper-case hash reached the file service, and found nothing there.
  std::vector<std::string> singles;
  for (const std::string& path : content_paths())
    if (path.starts_with("/single/"))
      singles.push_back(path);
  EXPECT_EQ(singles, std::vector<std::string>{"/single/F" + fresh.substr(1)});
}

TEST_F(MaintenanceTest, WhileBusyNoManifestIsAskedFor) {
  service().configure({{"maintenance", "1"}});
  publish("manifest.qzc", {{"maintenance.txt", serve("new")}});
  const json pub = channel("manifest.qzc");
  fs::create_directories(game_dir(pub));
  // The local notice is still read while busy, so each state is tried without a file, giving null,
  // and with one, giving its text.
  for (app::BusyState busy : {app::BusyState::kPatching, app::BusyState::kLaunching}) {
    set_busy(busy);
    // On the first pass there is no file yet; fs::remove does not treat that as an error.
    fs::remove(game_dir(pub) / "maintenance.txt");
    EXPECT_EQ(status(pub), resolved(on_with(std::nullopt)));
    test::write_file(game_dir(pub) / "maintenance.txt", "kept");
    EXPECT_EQ(status(pub), resolved(on_with("kept")));
  }
  EXPECT_TRUE(content_paths().empty());
  // Checking for updates counts as idle.
  set_busy(app::BusyState::kCheckingForUpdates);
  // "kept" is still on disk from the loop, so "new" can only come from a fetch.
  EXPECT_EQ(status(pub), resolved(on_with("new")));
}

TEST_F(MaintenanceTest, TwoChecksAtOnceLeaveOneWholeFile) {
  service().configure({{"maintenance", "1"}});
  std::string text;
  // At least 60000 bytes, well above the read cap, so the file on disk and the answered note
  // differ in length.
  for (int i = 0; text.size() < 60000; ++i)
    text += "line " + std::to_string(i) + "\n";
  const std::string blob = serve(text);
  publish("manifest.qzc", {{"maintenance.txt", blob}});
  // Slow enough for the two downloads to overlap, were they let.
  content_->set_faults(json{{"/single/" + blob, {{"rate", 30000}}}}.dump());
  // Both questions are answered together.
  service().hold("/rest/game/maintenance", 2);
  const json pub = channel("manifest.qzc");
  auto one = begin("maintenance_status", json{{"channel", pub}});
  auto two = begin("maintenance_status", json{{"channel", pub}});
  // The note is cut to the cap first and trimmed afterwards, so it may end in the middle of a
  // line.
  const std::string expected = text.substr(0, kNoticeReadCap);
  const std::string trimmed = expected.substr(0, expected.find_last_not_of(" \n") + 1);
  // Compared whole, but reported short: the texts are long.
  for (const auto& call : {one, two}) {
    const Answer answer = app::testing::wait_answer(*call);
    EXPECT_TRUE(answer == resolved(on_with(trimmed))) << answer.value.dump().substr(0, 80);
  }
  // The cap limits what is read for the note; the download itself must be complete.
  EXPECT_EQ(sha1_hex(test::read_file(game_dir(pub) / "maintenance.txt")), blob);
  EXPECT_EQ(test::names_in(game_dir(pub)), std::vector<std::string>{"maintenance.txt"});
  size_t downloads = 0;
  // A match adds 1 and anything else 0. A total of one means that the two checks shared a single
  // download.
  for (const std::string& path : content_paths())
    downloads += path == "/single/" + blob;
  EXPECT_EQ(downloads, 1u);
}

// The notice file itself.
class NoticeFileTest : public ::testing::Test {
 protected:
  fs::path notice() const { return dir_ / "maintenance.txt"; }
  // Calls the reader directly, with no command, channel or service in between.
  std::optional<std::string> read() const { return read_maintenance_notice(dir_.path()); }
  TempDir dir_;
};

TEST_F(NoticeFileTest, TheNoticeIsTheFilesTrimmedTextWithoutItsByteOrderMark) {
  struct Case {
    std::string what;
    std::string bytes;
    std::optional<std::string> notice;
  };
  // One leading mark is dropped before trimming. A second mark is no blank and stays as U+FEFF,
  // and line breaks inside the text stay as they are. Text that trims to nothing gives no notice,
  // not an empty one.
  const std::vector<Case> cases = {
      {"a mark and CRLF lines", "\xEF\xBB\xBF Down\r\nfor now\r\n", "Down\r\nfor now"},
      {"only the first mark goes", "\xEF\xBB\xBF\xEF\xBB\xBFx", "\ufeffx"},
      {"blanks and line breaks", " \r\n\t\u3000\u2028 \n", std::nullopt},
      {"a mark alone", "\xEF\xBB\xBF", std::nullopt},
      {"empty", "", std::nullopt},
      {"bytes that are no UTF-8", "a\xff\xfe", "a\ufffd\ufffd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(notice(), c.bytes);
    EXPECT_EQ(read(), c.notice);
  }
  // A missing file and a missing directory both count as no notice, not as an error.
  fs::remove(notice());
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_EQ(read_maintenance_notice(dir_ / "no-such-dir"), std::nullopt);
}

TEST_F(NoticeFileTest, OnlyTheFirstBytesAreReadAndACutCharacterIsReplacedAsNodeDoes) {
  // "x€y " repeated after two bytes puts a cut inside the '€' at the limit; a truncated
  // four-byte sequence and an encoded surrogate on the way.
  std::string bytes = "zz";
  while (bytes.size() < 20000)
    bytes += "x\xE2\x82\xACy ";
  // Both replacements put four bytes in place of four, so the pattern behind them does not shift
  // and the cut stays inside a '€'.
  bytes.replace(100, 4, "\xF0\x9F\x98q");
  bytes.replace(200, 4, "\xED\xA0\x80q");
  bytes.resize(20000);
  // The pattern is 6 bytes long and starts at index 2. For the last byte read, (16383 - 2) % 6 =
  // 1, which is the first byte of a '€'; its other two lie beyond the cap.
  ASSERT_EQ(static_cast<uint8_t>(bytes[kNoticeReadCap - 1]), 0xE2);
  test::write_file(notice(), bytes);
  // The script's own 16384 has to equal kNoticeReadCap, or the two sides would decode different
  // lengths. With -e there is no script file, so the path is argv[1].
  const test::CommandOutput node =
      test::run_program({"node", "-e",
                         "const b = require('fs').readFileSync(process.argv[1]).subarray(0, 16384);"
                         "process.stdout.write(new TextDecoder().decode(b));",
                         notice().string()});
  ASSERT_EQ(node.status, 0);
  // The lone first byte becomes one U+FFFD. Since the text starts with "zz" and ends with that
  // character, trimming in the reader takes nothing away and the two results can be compared
  // directly.
  ASSERT_TRUE(node.out.ends_with("x\ufffd"));
  EXPECT_EQ(read(), node.out);
}

TEST_F(NoticeFileTest, AFifoOrALinkIsNoNoticeAndIsNeverWaitedOn) {
  // Opening a FIFO for reading normally blocks until somebody opens it for writing, so a reader
  // that did so would hang here.
  ASSERT_EQ(::mkfifo(notice().c_str(), 0600), 0);
  EXPECT_EQ(read(), std::nullopt);  // returns at once: nobody ever writes to the FIFO
  fs::remove(notice());
  TempDir elsewhere;
  test::write_file(elsewhere / "secret.txt", "outside");
  // The target is an ordinary readable file with text in it, so an empty result means the link
  // itself was turned down.
  fs::create_symlink(elsewhere / "secret.txt", notice());
  EXPECT_EQ(read(), std::nullopt);
  fs::remove(notice());
  fs::create_directory(notice());
  EXPECT_EQ(read(), std::nullopt);
}

}  // namespace
}  // namespace qz::online

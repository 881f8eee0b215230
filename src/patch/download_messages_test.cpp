#include "patch/download_messages.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/core_test_fixture.h"
#include "app/patcher_state.h"
#include "testing/temp_dir.h"

namespace qz::patch {
namespace {

using gamefiles::OsError;
using gamefiles::ReplaceErrorClass;

const std::string kFolder = "/games/quor base";

std::string antivirus(const std::string& name) {
  return "Windows Security or your antivirus is blocking " + name +
         ". This is usually a false positive. Add an exclusion for the whole folder \"" + kFolder +
         "\" (not just a subfolder, the game keeps files in more than one place inside it), then "
         "press Play again.";
}

std::string policy(const std::string& name) {
  return "Windows blocked " + name +
         " through Smart App Control or an application control policy. To play, turn off Smart "
         "App Control in Windows Security > App & browser control > Smart App Control, then press "
         "Play again.";
}

TEST(DownloadMessages, BlockedAndReplaceTextsFollowTheErrorsClass) {
  const std::string three = several_files_text("data/a.pak", 2);
  EXPECT_EQ(three, "data/a.pak and 2 other file(s)");
  EXPECT_EQ(blocked_file_message(ReplaceErrorClass::kAntivirus, three, kFolder), antivirus(three));
  EXPECT_EQ(blocked_file_message(ReplaceErrorClass::kPolicy, three, kFolder), policy(three));
  EXPECT_EQ(blocked_file_message(ReplaceErrorClass::kOrdinary, "a", kFolder), policy("a"));

  const OsError busy = OsError::from_code(EBUSY);
  EXPECT_EQ(replace_failure_message(ReplaceErrorClass::kOrdinary, "data/a.pak", busy, kFolder),
            "A damaged game file (data/a.pak) could not be replaced: Device or resource busy (os "
            "error 16). Close any program that may be using it, then try again.");
  EXPECT_EQ(replace_failure_message(ReplaceErrorClass::kPolicy, "data/a.pak", busy, kFolder),
            policy("data/a.pak"));
  EXPECT_EQ(replace_failure_message(ReplaceErrorClass::kAntivirus, "data/a.pak", busy, kFolder),
            antivirus("data/a.pak"));
}

TEST(DownloadMessages, ABulkFailureReadsAsTheFileTheRunWantedAndWhatBlockedIt) {
  TempDir dir;
  app::PatcherState state =
      app::new_patcher_state(dir.path(), kFolder, nullptr, app::testing::open_store(dir.path()));
  using Kind = DownloadFailure::Kind;
  struct Case {
    Kind kind;
    std::optional<OsError> file_error;
    std::string message;
  };
  const std::string plain = "Download failed for data/x.pak: manager's text";
  const std::vector<Case> cases = {
      {Kind::kVerification, std::nullopt, plain},
      {Kind::kVerification, OsError::from_code(ENOENT), antivirus("data/x.pak")},
      {Kind::kVerification, OsError::from_code(225), antivirus("data/x.pak")},
      {Kind::kVerification, OsError::from_code(1260), policy("data/x.pak")},
      {Kind::kVerification, OsError::from_code(EACCES), plain},
      {Kind::kVerification, OsError::without_code("not a regular file"), plain},
      {Kind::kFileCreation, OsError::from_code(ENOENT), plain},
      {Kind::kFileCreation, OsError::from_code(4551), policy("data/x.pak")},
      {Kind::kFileCreation, OsError::from_code(ENOSPC), plain},
      {Kind::kDownload, std::nullopt, plain},
  };
  for (const Case& c : cases) {
    DownloadFailure failure{
        .kind = c.kind, .description = "manager's text", .file_error = c.file_error};
    EXPECT_EQ(download_failure_message(state, "data/x.pak", failure), c.message)
        << static_cast<int>(c.kind) << " " << (c.file_error ? c.file_error->text : "-");
  }
}

TEST(DownloadMessages, SuspectBlobsAreThoseFoundButNotVerifiedByTheirEncryptedName) {
  struct Check {
    uint8_t blob_found = 0;
    uint8_t blob_verified = 0;
  };
  struct Encrypted {
    std::string encrypted_name;
    std::string key;
  };
  const std::vector<std::pair<std::string, std::string>> list = {
      {"a.pak", "aaaa"}, {"b.pak", "bbbb"}, {"enc.pak", "oooo"},
      {"c.pak", "cccc"}, {"d.pak", "aaaa"},
  };
  const std::vector<Check> results = {{1, 0}, {1, 1}, {1, 0}, {0, 0}, {1, 0}};
  const std::map<std::string, Encrypted> encrypted = {{"enc.pak", {"eeee", "k"}},
                                                      {"c.pak", {"ffff", "k"}}};
  EXPECT_EQ(collect_suspect_blobs(results, list, encrypted),
            (std::unordered_set<std::string>{"aaaa", "eeee"}));
  EXPECT_TRUE(collect_suspect_blobs(std::vector<Check>{}, list, encrypted).empty());
}

}  // namespace
}  // namespace qz::patch

#include "gamefiles/path_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/unicode.h"

namespace qz::gamefiles {
namespace {

constexpr ModdableKind kData = ModdableKind::kData;
constexpr ModdableKind kAudio = ModdableKind::kAudio;
constexpr ModdableKind kNone = ModdableKind::kNotModdable;

TEST(PathRules, ClassifiesPaths) {
  struct Case {
    const char* path;
    bool user;
    ModdableKind moddable;
    bool protected_file;
  };
  const Case cases[] = {
      // The player's files, whatever the case and separator.
      {"Settings\\Settings.TOML", true, kNone, false},
      {"settings/quor_shim.log", true, kNone, false},
      {"settings/hotkeys.txt", true, kNone, false},
      {"SETTINGS/HOTKEYS.TOML", true, kNone, false},
      {"settings/registry.json", true, kNone, false},
      // "prefix/**": anything after prefix + '/', nothing included; never the bare prefix.
      {"settings/traces", false, kNone, false},
      {"settings/traces/", true, kNone, false},
      {"settings/traces/run/1.txt", true, kNone, false},
      {"screenshots/a.png", false, kNone, false},
      {"screenshot/a.png", true, kNone, false},
      {"ScreenShot\\2024\\a.png", true, kNone, false},
      // Nothing but case and separators changes.
      {"./settings/settings.toml", false, kNone, false},
      {"settings/settings.toml ", false, kNone, false},
      // Models and maps only with their extension; the rest of data/ is protected.
      {"data/models/tree.o01", false, kData, false},
      {"DATA\\MODELS\\TREE.O01", false, kData, false},
      {"data/maps/city.fa0", false, kData, false},
      {"data/models/tree.png", false, kNone, true},
      {"data/maps/m.b7", false, kNone, true},
      {"data/maps/m.v1a", false, kNone, true},
      {"data/models/tree.x01", false, kNone, true},
      {"data/ui/menu.png", false, kData, false},
      {"data/loading/bg.jpg", false, kData, false},
      {"data/ui", false, kNone, true},
      {"data/ui/", false, kData, false},
      {"sound/hit.wav", false, kAudio, false},
      {"BGM\\title.ogg", false, kAudio, false},
      {"bgm", false, kNone, false},
      {"script/main.lua", false, kNone, true},
      {"script/", false, kNone, true},
      {"data", false, kNone, false},
      {"readme.txt", false, kNone, false},
      {"/data/x.bin", false, kNone, false},
      {"a/data/x", false, kNone, false},
      {"data//x.bin", false, kNone, true},
      {"", false, kNone, false},
      // Full Unicode lower-casing: "İ" becomes "i" + U+0307, so this is not "settings/".
      {"SETTİNGS/SETTINGS.TOML", false, kNone, false},
      {"DATA/UI/İ.PNG", false, kData, false},
      {"Sound/ΟΔΟΣ", false, kAudio, false},
      {"Script/ΟΔΟΣ.LUA", false, kNone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_user_file(c.path), c.user);
    EXPECT_EQ(moddable_rule_for(c.path), c.moddable);
    EXPECT_EQ(is_protected_file(c.path), c.protected_file);
    // Asking through one normalised path gives the same answers.
    RulePath once(c.path);
    EXPECT_EQ(is_user_file(once), c.user);
    EXPECT_EQ(moddable_rule_for(once), c.moddable);
    EXPECT_EQ(is_protected_file(once), c.protected_file);
  }
}

TEST(PathRules, NormalisesAsIcuLowerCases) {
  struct Case {
    const char* path;
    const char* normalized;
  };
  const Case cases[] = {
      {"Settings\\Settings.TOML", "settings/settings.toml"},
      {"\\A//B\\./", "/a//b/./"},
      {"SETTİNGS", "setti\u0307ngs"},
      // Final sigma: "ς" only where a word ends, as ICU and Unicode's SpecialCasing have it.
      {"Sound/ΟΔΟΣ", "sound/οδος"},
      {"Sound/ΟΔΟΣ.WAV", "sound/οδοσ.wav"},
      {"ΣΑΣ", "σας"},
      {"Straße\\ÄÖÜ", "straße/äöü"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalize_rule_path(c.path), c.normalized) << c.path;
}

TEST(PathRules, AsciiFastPathEqualsIcu) {
  // Every ASCII byte, alone and beside upper-case letters, a separator and a non-ASCII letter
  // (which sends the text through ICU).
  for (int c = 0; c < 128; ++c) {
    for (std::string text : {std::string(1, static_cast<char>(c)),
                             "A" + std::string(1, static_cast<char>(c)) + "Z\\x"}) {
      std::string expected = text;
      std::replace(expected.begin(), expected.end(), '\\', '/');
      EXPECT_EQ(normalize_rule_path(text), unicode::to_lower(expected)) << c;
      EXPECT_EQ(normalize_rule_path(text + "É"), unicode::to_lower(expected + "É")) << c;
    }
  }
}

// Mismatches between the hand-written test and the expression over every text of up to four
// characters over `alphabet` whose first character has an index in [first, end) (and the empty
// text with the first slice), and how many texts the expression accepted.
struct ExpressionRun {
  std::vector<std::string> mismatches;
  size_t accepted = 0;
};

ExpressionRun compare_with_expression(std::string_view alphabet, size_t first, size_t end) {
  const std::regex expression(R"(\.[obvf][a-z0-9][0-9]$)", std::regex::optimize);
  ExpressionRun run;
  // The text is the tail of a path, which the hand-written test must judge alike.
  std::string path = "data/models/a....";
  const size_t at = path.size() - 4;
  auto check = [&](size_t length) {
    const std::string_view whole(path.data(), at + length);
    const std::string_view text = whole.substr(at);
    const bool expected = std::regex_search(text.begin(), text.end(), expression);
    if (has_model_extension(text) != expected || has_model_extension(whole) != expected)
      run.mismatches.emplace_back(text);
    run.accepted += expected;
  };
  if (first == 0)
    check(0);
  for (size_t c0 = first; c0 < end; ++c0) {
    path[at] = alphabet[c0];
    check(1);
    for (char c1 : alphabet) {
      path[at + 1] = c1;
      check(2);
      for (char c2 : alphabet) {
        path[at + 2] = c2;
        check(3);
        for (char c3 : alphabet) {
          path[at + 3] = c3;
          check(4);
        }
      }
    }
  }
  return run;
}

TEST(PathRules, ModelExtensionEqualsTheExpression) {
  // Every text of up to four characters over the alphabet, alone and at the end of a path:
  // 1.9 million searches, spread over threads (std::regex takes microseconds for each).
  const std::string_view alphabet = ".abcdefghijklmnopqrstuvwxyz0123456789";
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  std::vector<std::future<ExpressionRun>> runs;
  for (size_t t = 0; t < threads; ++t) {
    runs.push_back(std::async(std::launch::async, compare_with_expression, alphabet,
                              alphabet.size() * t / threads, alphabet.size() * (t + 1) / threads));
  }
  size_t accepted = 0;
  std::vector<std::string> mismatches;
  for (auto& run : runs) {
    ExpressionRun done = run.get();
    accepted += done.accepted;
    mismatches.insert(mismatches.end(), done.mismatches.begin(), done.mismatches.end());
  }
  EXPECT_EQ(mismatches, std::vector<std::string>{});
  EXPECT_EQ(accepted, 4u * 36u * 10u);
  // Upper case and non-ASCII bytes never match (the path is normalised first).
  for (const char* text : {"x.O01", "x.oA1",
                           "x.o\xC3\xA9"
                           "1",
                           "x.o0\xD9\xA1"})
    EXPECT_FALSE(has_model_extension(text)) << text;
}

}  // namespace
}  // namespace qz::gamefiles

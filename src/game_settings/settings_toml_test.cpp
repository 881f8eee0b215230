/*
 * Checks the TOML reader and writer against three independent measures: a hand-written default
 * file, tables of texts with their expected results, and Python's tomllib as a second parser. The
 * reading cases compare the whole result, settings or failure text, while the writing cases
 * compare exact text. Round trips join the two directions, and tomllib then reads the same files,
 * so a mistake shared by our reader and writer would still show. The tests that involve tomllib
 * first write their texts to a temporary directory, since the peer works on files.
 */
#include "game_settings/settings_toml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_settings/tomllib_peer.h"
#include "testing/temp_dir.h"

namespace qz::game_settings {
namespace {

namespace fs = std::filesystem;
using testing::expect_tomllib_reads;
using testing::tomllib_read;

using test::write_file;
using testing::fixture;

// `text` with `from` replaced once by `to`; fails the test when `from` is not there.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // Just the first occurrence is replaced, so `from` must be long enough to be unique in the
  // fixture. A miss is recorded without ending the test, and `text` then comes back unchanged.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

// Lets a case name only the fields it changes: `with_game({.window_mode = 2})` keeps the default
// in the other game fields and in the other parts.
Settings with_game(GameSettings game) {
  Settings out;
  out.game = game;
  return out;
}

TEST(SettingsToml, DefaultSettingsAreTheHandWrittenFile) {
  const std::string golden = fixture("default_settings.toml");
  // An empty text also reads as the default settings, so without this check an empty fixture would
  // satisfy the reading half below.
  ASSERT_FALSE(golden.empty());
  // Writer and reader are each held against the file and not against each other, so an error they
  // have in common cannot cancel out.
  EXPECT_EQ(settings_to_toml(Settings()), golden);
  EXPECT_EQ(settings_from_toml(golden), Settings());
}

TEST(SettingsToml, ReadsWhatItFindsAndRefusesAWrongValueAnywhere) {
  Settings reg_wrapped;
  // Expected low 32 bits: 4294967296 is 2^32 and leaves 0, and -1 leaves 4294967295. The text
  // "1280" stays a string and is not turned into a number.
  reg_wrapped.registry = {{"Big", 0u}, {"Minus", 4294967295u}, {"Text", std::string("1280")}};
  Settings raw;
  // The section without keys must survive as an empty map and not vanish.
  raw.raw_settings = {{"video", {{"gamma", -5}}}, {"empty", {}}};
  Settings hotkeys_array;
  // The array form goes by field order, so `[7, 8]` fills the first two fields, which live in
  // slots 0 and 1. The rest keep their defaults.
  hotkeys_array.hotkeys.slots[0] = 7;
  hotkeys_array.hotkeys.slots[1] = 8;
  Settings hotkeys_48;
  // Sets the slots that have a field and leaves the reserved ones at their default, as an array in
  // field order cannot reach them.
  for (size_t slot : kHotkeyFieldSlots)
    hotkeys_48.hotkeys.slots[slot] = 5;

  // One value for each of the 47 fields. The case that uses this adds a 48th number and a string,
  // and neither may reach a slot or cause a failure.
  std::string ints_47;
  for (int i = 0; i < 47; ++i)
    ints_47 += "5, ";

  struct Case {
    std::string text;
    Result<Settings> expected;
  };
  // Some cases work as pairs around a rule. 4294967295 is accepted for `bgm` and 4294967296 is
  // refused. An unknown sub-table is ignored in "game", which has fixed names, but refused in
  // "registry", where any key is an entry. Field names are case-sensitive, so `Window_Mode` counts
  // as unknown and leaves the default. With `reserved_0 = 9` beside `help = -1`, the failure must
  // come from `help`, as the reserved name is no field.
  const Case cases[] = {
      {"", Settings()},
      {"[game]\nwindow_mode = 2\n", with_game({.window_mode = 2})},
      {"[game]\nWindow_Mode = 2\nunknown = \"x\"\n", Settings()},
      {"[game]\nwindow_mode = -1\n", fail("game: invalid value: integer `-1`, expected u32")},
      {"[game]\nbgm = 4294967296\n",
       fail("game: invalid value: integer `4294967296`, expected u32")},
      {"[game]\nbgm = 4294967295\n", with_game({.bgm = 4294967295u})},
      {"[game]\nscreen_width = 1.5\n",
       fail("game: invalid type: floating point `1.5`, expected u32")},
      {"[game]\nscreen_width = \"1280\"\n",
       fail("game: invalid type: string \"1280\", expected u32")},
      {"game = 5\n", fail("game: invalid type: integer `5`, expected struct GameSettings")},
      {"game = [2, 1920, 1080]\n",
       with_game({.window_mode = 2, .screen_width = 1920, .screen_height = 1080})},
      // Elements after the seventh are not looked at.
      {"game = [2, 1280, 720, 1, 1, 1, 1, 9, \"x\", 1.5]\n", with_game({.window_mode = 2})},
      {"game = [2, -1]\n", fail("game: invalid value: integer `-1`, expected u32")},
      {"registry = { Big = 4294967296, Minus = -1, Text = \"1280\" }\n", reg_wrapped},
      {"[registry]\nf = 1.5\n",
       fail("registry: invalid type: floating point `1.5`, expected an integer or a string")},
      {"[registry]\nb = true\n",
       fail("registry: invalid type: boolean `true`, expected an integer or a string")},
      {"[registry]\na = [1]\n",
       fail("registry: invalid type: sequence, expected an integer or a string")},
      {"[registry]\nd = 1979-05-27\n",
       fail("registry: invalid type: date, expected an integer or a string")},
      {"[registry.sub]\n", fail("registry: invalid type: map, expected an integer or a string")},
      {"registry = 1\n", fail("registry: invalid type: integer `1`, expected a map")},
      {"[raw_settings.video]\ngamma = -5\n[raw_settings.empty]\n", raw},
      {"[raw_settings]\nvideo = 1\n",
       fail("raw_settings: invalid type: integer `1`, expected a map")},
      {"[raw_settings.video]\ngamma = \"x\"\n",
       fail("raw_settings: invalid type: string \"x\", expected i64")},
      {"hotkeys = [7, 8]\n", hotkeys_array},
      {"hotkeys = [" + ints_47 + "5, \"not looked at\"]\n", hotkeys_48},
      {"[hotkeys]\nreserved_0 = 9\nhelp = -1\n",
       fail("hotkeys: invalid value: integer `-1`, expected u32")},
      {"hotkeys = \"x\"\n", fail("hotkeys: invalid type: string \"x\", expected struct Hotkeys")},
      // Other keys are not looked at, here or in a known table.
      {"[other]\nwhatever = 1.5\n[game.sub]\n[hotkeys]\nx = \"y\"\n", Settings()},
      {"other = 1979-05-27T07:32:00Z\n[extra.deeper]\nx = [1, \"y\"]\n", Settings()},
  };
  // The text is printed with a mismatch because the cases have no names.
  for (const Case& c : cases)
    EXPECT_EQ(settings_from_toml(c.text), c.expected) << c.text;
}

TEST(SettingsToml, WritesTheCanonicalLayout) {
  Settings settings;
  // The entries are given out of order on purpose. The map sorts by byte value, so capitals come
  // before small letters: "Xmog" is written before "help", and "Bright" before "gamma".
  settings.registry = {
      {"Xmog", 1u},        {"Up Key", 200u},
      {"Attack Key", 47u}, {"Auto Ready", 0u},
      {"help", 0u},        {"Macro F5", std::string("Please click the Ready Button.")}};
  // "a.b" covers two rules at once: a name with a dot must be quoted to remain one key, and a
  // section without keys still gets its header.
  settings.raw_settings = {{"video", {{"gamma", -5}, {"Bright", 9}}}, {"a.b", {}}};
  const std::string text = settings_to_toml(settings);
  const std::string tail =
      "[registry]\n"
      "\"Attack Key\" = 47\n"
      "\"Auto Ready\" = 0\n"
      "\"Macro F5\" = \"Please click the Ready Button.\"\n"
      "\"Up Key\" = 200\n"
      "Xmog = 1\n"
      "help = 0\n"
      "\n"
      "[raw_settings.\"a.b\"]\n"
      "\n"
      "[raw_settings.video]\n"
      "Bright = 9\n"
      "gamma = -5\n";
  // The default file ends with an empty [registry] table, so putting `tail` in place of that
  // header gives the complete expected file, with the game and hotkey parts unchanged.
  EXPECT_EQ(text, replaced(fixture("default_settings.toml"), "[registry]\n", tail));
}

TEST(SettingsToml, QuotesKeysAndStringsByTheRules) {
  struct Case {
    std::string key;
    std::string line;  // as written, for the value "v"
  };
  // The key of control characters is built with its length, 4, because it starts with a NUL, which
  // would end a plain C string at once.
  const Case cases[] = {
      {"plain_Key-09", "plain_Key-09 = \"v\""},
      {"", "\"\" = \"v\""},
      {"Debug Text Active", "\"Debug Text Active\" = \"v\""},
      {"a.b", "\"a.b\" = \"v\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\" = \"v\""},
      {"back\\slash", "\"back\\\\slash\" = \"v\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\" = \"v\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001F\\u007F\" = \"v\""},
      {"ünï 日本 🎮", "\"ünï 日本 🎮\" = \"v\""},
  };
  for (const Case& c : cases) {
    Settings settings;
    settings.registry = {{c.key, std::string("v")}};
    // The header in front and the line feed behind pin the whole line: the entry must come
    // directly under [registry] with nothing before or after it on its line.
    EXPECT_NE(settings_to_toml(settings).find("\n[registry]\n" + c.line + "\n"), std::string::npos)
        << c.line;
    // A value is quoted the same way.
    settings.registry = {{"k", c.key}};
    // Cuts the six characters ` = "v"` off the end, which leaves the key as written: `"a.b" = "v"`
    // gives `"a.b"`.
    const std::string quoted = c.line.substr(0, c.line.size() - std::string(" = \"v\"").size());
    // Keys may be bare but string values never are, so the one bare key of the table needs its
    // quotes added here.
    const std::string as_value = c.key == "plain_Key-09" ? "\"plain_Key-09\""
                                 : c.key.empty()         ? "\"\""
                                                         : quoted;
    EXPECT_NE(settings_to_toml(settings).find("\nk = " + as_value + "\n"), std::string::npos)
        << as_value;
  }
}

TEST(SettingsToml, AwkwardTextsComeBackAndTomllibReadsThemAlike) {
  // Beside controls and non-ASCII text, the list holds texts that look like TOML themselves: a
  // header, a comment, a dotted key and both kinds of quotes. A missing quote or escape would
  // change how the line parses.
  const std::vector<std::string> texts = {"Debug Text Active",
                                          "say \"hi\"",
                                          "back\\slash",
                                          std::string("\x00\x01\b\t\n\f\r\x1b\x1f", 9),
                                          "del\x7f",
                                          "ünï 日本 🎮 \u2028",
                                          "",
                                          "a.b",
                                          "[x]",
                                          "# not a comment",
                                          "'single'",
                                          "\"\"\"",
                                          "plain"};
  Settings settings;
  // Both ends of the u32 range appear among the seven fields, given in declared order.
  settings.game = {0, 4294967295u, 0, 1, 2, 3, 4294967294u};
  for (size_t slot = 0; slot < kHotkeySlotCount; ++slot)
    settings.hotkeys.slots[slot] = is_reserved_slot(slot) ? 0 : 4294967295u - slot;
  int64_t n = 0;
  for (const std::string& text : texts) {
    // Each text serves as registry key, registry value, section name and key within a section, so
    // the quoting is tried in all the places it is used.
    settings.registry[text] = text;
    settings.registry[text + "#"] = static_cast<uint32_t>(n);
    // The factor takes the values past 32 bits: the last text has n = 12 and gets 12000000079. A
    // reader or writer that narrowed them would be caught.
    settings.raw_settings[text][text] = n * 1'000'000'007 - 5;
    ++n;
  }
  // The two ends of the signed 64-bit range must come back exactly; the minimum is the harder one,
  // as its digits without the sign do not fit int64_t.
  settings.raw_settings["limits"] = {{"min", INT64_MIN}, {"max", INT64_MAX}};

  const std::string text = settings_to_toml(settings);
  Result<Settings> read = settings_from_toml(text);
  // Has to stop the test on a failure, because `*read` is used below.
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, settings);
  // Writing what was read must give the same bytes, so saving a canonical file again does not
  // change it.
  EXPECT_EQ(settings_to_toml(*read), text);

  TempDir dir;
  write_file(dir / "awkward.toml", text);
  write_file(dir / "default.toml", settings_to_toml(Settings()));
  // Our own reader could undo a mistake of our writer. A second parser has to find the same
  // settings in both files.
  expect_tomllib_reads({{dir / "awkward.toml", settings}, {dir / "default.toml", Settings()}});
}

TEST(SettingsToml, HandWrittenFileComesOutCanonical) {
  // Mixes spellings the writer never uses: a CR LF line end, comments, an array for "game", dotted
  // keys with blanks around the dot, a hex number, a digit separator, a literal-quoted key and an
  // inline table. `reserved_0` and [other] should leave no trace in the output.
  const std::string hand_written =
      "# Written by a player\r\n"
      "game = [2, 1920, 1080]   # mode, width, height\n"
      "registry.\"Up Key\" = 200\n"
      "registry . Xmog = 0x1\n"
      "\n"
      "[hotkeys]\n"
      "stunattack = 44 # Z\n"
      "'upper' = 4_5\n"
      "reserved_0 = 7\n"
      "\n"
      "[raw_settings]\n"
      "video = { gamma = -5, \"vsync\" = +1 }\n"
      "audio.volume = 80\n"
      "\n"
      "[other]\n"
      "ignored = true\n";
  Result<Settings> read = settings_from_toml(hand_written);
  ASSERT_TRUE(read) << read.error();

  std::string expected = fixture("default_settings.toml");
  // The array has three elements, so the first three game fields change and the remaining four
  // keep the fixture's values.
  expected = replaced(expected, "window_mode = 1\nscreen_width = 1280\nscreen_height = 720\n",
                      "window_mode = 2\nscreen_width = 1920\nscreen_height = 1080\n");
  // 4_5 is the number 45; the separator is gone after reading.
  expected = replaced(expected, "stunattack = 30\nupper = 31\n", "stunattack = 44\nupper = 45\n");
  // Sections come out sorted, audio before video, though the player wrote video first. 0x1 and +1
  // both come out as plain 1.
  expected = replaced(expected, "[registry]\n",
                      "[registry]\n"
                      "\"Up Key\" = 200\n"
                      "Xmog = 1\n"
                      "\n"
                      "[raw_settings.audio]\n"
                      "volume = 80\n"
                      "\n"
                      "[raw_settings.video]\n"
                      "gamma = -5\n"
                      "vsync = 1\n");
  const std::string written = settings_to_toml(*read);
  EXPECT_EQ(written, expected);

  TempDir dir;
  write_file(dir / "hand.toml", hand_written);
  write_file(dir / "canonical.toml", written);
  const auto tomllib = tomllib_read({dir / "hand.toml", dir / "canonical.toml"});
  // Both files must have been accepted before their contents are dereferenced.
  ASSERT_TRUE(tomllib[0] && tomllib[1]);
  // tomllib gives the array as it stands in the file; turning it into named fields is our reader's
  // work.
  EXPECT_EQ((*tomllib[0])["game"], nlohmann::ordered_json({2, 1920, 1080}));
  // Comparing the dumped texts makes the order of the keys count as well as their values.
  EXPECT_EQ(tomllib[1]->dump(), testing::settings_as_json(*read).dump());
}

// Every case is refused or accepted by us as by tomllib, except where `differs` says why not.
TEST(SettingsToml, AcceptsTheSyntaxTomllibAccepts) {
  struct Case {
    std::string name;
    std::string text;
    std::string differs;  // empty: we and tomllib agree
  };
  // A header of 2000 parts, "a" followed by 1999 times ".a". Each part is one level, so the depth
  // scan refuses it before toml++ sees it.
  const std::string deep_name = "[" + [] {
    std::string parts = "a";
    for (int i = 1; i < 2000; ++i)
      parts += ".a";
    return parts;
  }() + "]\n";
  // The keys used here are not names of settings parts, so our reader ignores their values and the
  // outcome rests on syntax and the depth bound alone. A new case should keep to that. The
  // byte-order-mark texts are split into two literals because a \x escape takes in the hex digits
  // after it, and the "a" of the key would become part of the escape.
  const Case cases[] = {
      {"crlf", "a = 1\r\nb = 2\r\n", ""},
      {"lone cr", "a = 1\rb = 2\n", ""},
      {"lone cr in comment", "a = 1 # x\ry\n", ""},
      {"crlf in multi-line string", "a = \"\"\"x\r\ny\"\"\"\n", ""},
      {"lone cr in multi-line string", "a = \"\"\"x\ry\"\"\"\n", ""},
      {"tab in comment", "a = 1 # x\ty\n", ""},
      {"control in comment", "a = 1 # x\x01y\n", ""},
      {"nul in comment", std::string("a = 1 # \x00\n", 9), ""},
      {"del in comment", "a = 1 # \x7f\n", ""},
      {"control in string", "a = \"x\x01\"\n", ""},
      {"escape character in string", "a = \"\x1b\"\n", ""},
      {"del in string", "a = \"x\x7f\"\n", ""},
      {"control in literal string", "a = 'x\x01'\n", ""},
      {"del in multi-line literal", "a = '''x\x7f'''\n", ""},
      {"tab in string", "a = \"x\ty\"\n", ""},
      {"standard escapes", "a = \"\\b\\t\\n\\f\\r\\\"\\\\\\u00E9\\U0001F600\"\n", ""},
      {"unknown escape", "a = \"\\q\"\n", ""},
      {"escape e", "a = \"\\e\"\n", ""},
      {"escape x", "a = \"\\x41\"\n", ""},
      {"surrogate escape", "a = \"\\ud800\"\n", ""},
      {"escape past unicode", "a = \"\\U00110000\"\n", ""},
      {"repeated key", "a = 1\na = 2\n", ""},
      {"repeated key quoted", "a = 1\n\"a\" = 2\n", ""},
      {"repeated table", "[t]\n[t]\n", ""},
      {"table after its dotted keys", "a.b.c = 1\n[a.b]\n", ""},
      {"table over array of tables", "[[t]]\n[t]\n", ""},
      {"repeated inline key", "a = {b = 1, b = 2}\n", ""},
      {"inline table extended", "a = {b = 1}\na.c = 2\n", ""},
      {"super table after sub table", "[a.b.c]\n[a]\n", ""},
      {"bad utf-8 in comment", "a = 1 # \xff\n", ""},
      {"bad utf-8 in string", "a = \"\xc0\x80\"\n", ""},
      {"utf-8 surrogate", "a = \"\xed\xa0\x80\"\n", ""},
      {"leading zero", "a = 01\n", ""},
      {"leading zero float", "a = 01.5\n", ""},
      {"zero then underscore", "a = 0_1\n", ""},
      {"signed zeros", "a = +0\nb = -0\nc = -0.0\n", ""},
      {"underscores", "a = 1_000\nb = 1_000.0_1\n", ""},
      {"double underscore", "a = 1__0\n", ""},
      {"trailing underscore", "a = 1_\n", ""},
      {"hex octal binary", "a = 0xDEAD_beef\nb = 0o17\nc = 0b101\n", ""},
      {"upper-case hex prefix", "a = 0X1\n", ""},
      {"signed hex", "a = -0x1\n", ""},
      {"float forms", "a = 1e5\nb = 1E+5\nc = 0.1e-2\nd = inf\ne = -nan\nf = 1e-400\n", ""},
      {"dot without digits", "a = 1.\nb = .5\n", ""},
      {"multi-line string with two extra quotes", "a = \"\"\"a\"\"\"\"\"\n", ""},
      {"multi-line string with three extra quotes", "a = \"\"\"a\"\"\"\"\"\"\n", ""},
      {"empty key", "\"\" = 1\n", ""},
      {"mixed array", "a = [1, \"x\", [2.5], {b = true}]\n", ""},
      {"trailing comma in array", "a = [1, 2,]\n", ""},
      {"trailing comma in inline table", "a = {b = 1,}\n", ""},
      {"inline table over lines", "a = {b = 1,\nc = 2}\n", ""},
      {"dates and times",
       "a = 1979-05-27T07:32:00Z\nb = 1979-05-27 07:32:00.5-07:00\n"
       "c = 1979-05-27t07:32:00z\nd = 07:32:00\ne = 2000-02-29\n",
       ""},
      {"day past the month", "a = 1979-02-29\n", ""},
      {"second 60", "a = 1979-05-27T07:32:60\n", ""},
      {"time without seconds", "a = 07:32\n", ""},
      {"non-ascii bare key", "\xc3\xa9 = 1\n", ""},
      {"only a comment", "# c", ""},
      {"no final line feed", "a = 1", ""},
      {"key without value", "a =\n", ""},
      {"two pairs on a line", "a = 1 b = 2\n", ""},
      {"two byte-order marks",
       "\xef\xbb\xbf\xef\xbb\xbf"
       "a = 1\n",
       ""},
      {"byte-order mark",
       "\xef\xbb\xbf"
       "a = 1\n",
       "tomllib refuses it; we skip it"},
      {"integer past signed 64 bits", "a = 9223372036854775808\n", "we refuse it"},
      {"hex past signed 64 bits", "a = 0xFFFFFFFFFFFFFFFF\n", "we refuse it"},
      {"float past the double range", "a = 1e400\n", "toml++ refuses it; tomllib gives inf"},
      {"year zero", "a = 0000-01-01\n", "tomllib's dates start at year 1"},
      {"arrays nested past toml++'s limit",
       "a = " + std::string(300, '[') + std::string(300, ']') + "\n", "we refuse it"},
      {"table name nested past our limit", deep_name, "we refuse it"},
  };
  TempDir dir;
  std::vector<fs::path> files;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The file is named by the case's index, and the files are listed in case order, so
    // `tomllib[i]` below belongs to `cases[i]`.
    files.push_back(dir / (std::to_string(i) + ".toml"));
    write_file(files.back(), cases[i].text);
  }
  const std::vector<bool> tomllib = testing::tomllib_accepts(files);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Just acceptance is compared; the failure texts of two parsers have no reason to match.
    const bool ours = settings_from_toml(c.text).has_value();
    // A noted difference is asserted too. If both sides came to agree on such a case, the test
    // would fail and the note would have to go.
    if (c.differs.empty())
      EXPECT_EQ(ours, tomllib[i]) << c.name;
    else
      EXPECT_NE(ours, tomllib[i]) << c.name << ": " << c.differs;
  }
}

TEST(HotkeysToml, OldFileHoldsTheFieldsAtTheTop) {
  Hotkeys expected;
  // Slot 1 belongs to `stunattack`. The reserved name and the capitalised spelling in the text
  // below match no field and are ignored.
  expected.slots[1] = 44;
  EXPECT_EQ(hotkeys_from_toml("stunattack = 44\nreserved_1 = 3\nStunattack = 1\n"), expected);
  EXPECT_EQ(hotkeys_from_toml(""), Hotkeys());
  // `fail` has to be wrapped in the result type to be comparable. The text has no part name in
  // front, as the fields stand at the root here.
  EXPECT_EQ(hotkeys_from_toml("help = 1.5\n"),
            Result<Hotkeys>(fail("invalid type: floating point `1.5`, expected u32")));
  // Broken syntax and bad UTF-8 end in `parse_document`, before a field is looked at, so it is
  // enough that they fail.
  EXPECT_FALSE(hotkeys_from_toml("help = \n"));
  EXPECT_FALSE(hotkeys_from_toml("help = \"\xff\"\n"));
}

}  // namespace
}  // namespace qz::game_settings

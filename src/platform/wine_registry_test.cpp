/*
 * Checks the Wine registry text reader on literal file bodies, then the registry opened over a
 * prefix folder, the prefix lookup from the environment, the in-memory registry against the Wine
 * one, and finally this layer against a running Wine. The small builders turn names and values
 * into the exact bytes the reader should give, so the tables compare whole RawRegistryValue lists,
 * order included. Reader tests follow the two-step use of the parser: find_sections yields body
 * offsets, which read_values then takes with the same text. The test with real Wine depends on its
 * order: Wine writes, the server ends, text is appended, this layer reads, and only then does Wine
 * load the result.
 */
#include "platform/wine_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/utf16.h"
#include "platform/memory_registry.h"
#include "platform/testing/wine_peer.h"
#include "platform/wine_registry_file.h"
#include "testing/environment.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::platform {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RawRegistryValue and outside the unnamed one below. Names go through a lossy conversion because
// a value name may hold a lone surrogate, which has no UTF-8 form.
void PrintTo(const RawRegistryValue& value, std::ostream* out) {
  *out << "{" << utf16::to_utf8_lossy(value.name) << " type " << value.type << " data";
  // Going through unsigned char keeps a byte such as 0xFF printing as "ff"; a negative char
  // widened to int would print as "ffffffff". The switch back to decimal after each byte keeps the
  // type number of the next printed value decimal.
  for (unsigned char byte : value.data)
    *out << " " << std::hex << static_cast<int>(byte) << std::dec;
  *out << "}";
}

namespace {

namespace fs = std::filesystem;
using Values = std::vector<RawRegistryValue>;

// The first line has to match the reader's constant exactly. The comment and the blank line are
// there to be skipped, and the final LF lets a section header follow directly.
constexpr std::string_view kHead =
    "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n";

// Adds the one NUL unit that the reader appends to each text form. An empty text is therefore two
// zero bytes, and the multi-string a, NUL, b, NUL becomes five units, ten bytes.
RawRegistryValue text(std::u16string name, uint32_t type, std::u16string units) {
  return {std::move(name), type, utf16le_data(units + u'\0')};
}

// Builds the four bytes by shifting, lowest first, so the result does not depend on the host's
// byte order: 42 gives 2a 00 00 00.
RawRegistryValue dword(std::u16string name, uint32_t value) {
  std::string data;
  for (int shift = 0; shift < 32; shift += 8)
    data += static_cast<char>((value >> shift) & 0xFF);
  return {std::move(name), reg_type::kDword, data};
}

// Takes the data as it is, with no terminator added. Data with zero bytes needs a std::string
// built with an explicit length, since a plain literal would end at its first NUL.
RawRegistryValue bytes(std::u16string name, uint32_t type, std::string data) {
  return {std::move(name), type, std::move(data)};
}

// For comparing against sources that may list values in another order. The reader gives each
// folded name once, so no two of its values tie and the result is fully determined; the default
// value, with its empty name, comes first.
Values sorted(Values values) {
  std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
    return fold_registry_name(a.name) < fold_registry_name(b.name);
  });
  return values;
}

// The values of the key "K" in a file of `body` after the first line and a "[K]" header.
Values values_of(std::string_view body) {
  const std::string text = std::string(kHead) + "[K] 1\n" + std::string(body);
  std::vector<size_t> bodies;
  // The offsets in `bodies` count from the start of `text`, header included, so read_values has to
  // get this same string and not `body`.
  for (const auto& section : wine_registry_file::find_sections(text, u"K")) {
    if (section.below.empty())
      bodies.push_back(section.body);
  }
  return wine_registry_file::read_values(text, bodies);
}

TEST(WineRegistryFile, ReadsTheValueFormsWineWrites) {
  struct Case {
    std::string lines;
    Values expected;
  };
  // An empty expected list means the line is rejected: nine digits exceed the eight of a dword,
  // and "100" exceeds the two of a list byte. In the escape cases the digit limits decide:
  // \x1234567 is unit 0x1234 and then "567", \0015 is unit 1 and then "5", \101 is "A". A
  // "[Other]" line after a trailing backslash is swallowed by the list, so "b" still belongs to K.
  // Some literals are split because a C++ \x escape would otherwise absorb the next hex digit.
  const Case cases[] = {
      {"\"a\"=\"plain\"\n", {text(u"a", reg_type::kSz, u"plain")}},
      {"\"a\"=str:\"x\"", {text(u"a", reg_type::kSz, u"x")}},
      {"\"a\"=str(2):\"%PATH%\\\\x\"", {text(u"a", reg_type::kExpandSz, u"%PATH%\\x")}},
      {"\"a\"=str(7):\"a\\0b\\0\"", {text(u"a", reg_type::kMultiSz, std::u16string(u"a\0b\0", 4))}},
      {"\"a\"=str(3):\"x\"", {}},
      {"\"a\"=\"\"", {text(u"a", reg_type::kSz, u"")}},
      {"  \"a\" = dword:0000002a \r\n", {dword(u"a", 42)}},
      {"\"a\"=dword:2A", {dword(u"a", 42)}},
      {"\"a\"=dword:ffffffff", {dword(u"a", 0xFFFFFFFF)}},
      {"\"a\"=dword:123456789", {}},
      {"\"a\"=dword:", {}},
      {"\"a\"=dword:12 x", {}},
      {"@=dword:00000007", {dword(u"", 7)}},
      {"\"a\"=hex:", {bytes(u"a", reg_type::kBinary, "")}},
      {"\"a\"=hex:01, 2 ,ff", {bytes(u"a", reg_type::kBinary, "\x01\x02\xFF")}},
      {"\"a\"=hex(b):89,67,45,23,01,00,00,00",
       {bytes(u"a", reg_type::kQword, std::string("\x89\x67\x45\x23\x01\0\0\0", 8))}},
      {"\"a\"=hex(0):", {bytes(u"a", reg_type::kNone, "")}},
      {"\"a\"=hex(7fffffff):01", {bytes(u"a", 0x7FFFFFFF, "\x01")}},
      {"\"a\"=hex(123456789):01", {}},
      {"\"a\"=hex(b:01", {}},
      {"\"a\"=hex:100", {}},
      {"\"a\"=hex:01,02 x", {}},
      // A hex list goes on in the lines after a trailing '\', and takes them even when broken.
      {"\"a\"=hex:01,02,\\\n  03,04,\\\n  05\n\"b\"=dword:1",
       {bytes(u"a", reg_type::kBinary, "\x01\x02\x03\x04\x05"), dword(u"b", 1)}},
      {"\"a\"=hex(1):61,00,\\\r\n  62,00\r\n",
       {bytes(u"a", reg_type::kSz, std::string("a\0b\0", 4))}},
      {"\"a\"=hex:01,\\\n  zz\n\"b\"=dword:1", {dword(u"b", 1)}},
      {"\"a\"=hex:01,\\\n[Other]\n\"b\"=dword:1", {dword(u"b", 1)}},
      {"\"a\"=\"x\" \\\n\"b\"=dword:1", {dword(u"b", 1)}},  // no hex list: no line taken
      // Escapes: named, \x with up to four hex digits, octal with up to three, any other.
      {"\"a\"=\"\\a\\b\\e\\f\\n\\r\\t\\v\"", {text(u"a", reg_type::kSz, u"\a\b\x1B\f\n\r\t\v")}},
      {"\"a\"=\"\\x00e9a\\xfc\\xd83d\\xde00\\x\\x1234567\"",
       {text(u"a", reg_type::kSz,
             u"\u00e9a\u00fc\U0001F600x\u12345"
             u"67")}},
      {"\"a\"=\"\\0015\\2x\\101\\8\"",
       {text(u"a", reg_type::kSz,
             u"\x01"
             u"5\x02xA8")}},
      {"\"a\"=\"\\q\\\"\\\\\\[\\]\"", {text(u"a", reg_type::kSz, u"q\"\\[]")}},
      {"\"a\"=\"\xC3\xA9\xF0\x9F\x98\x80\"", {text(u"a", reg_type::kSz, u"\u00e9\U0001F600")}},
      {"\"a\"=\"a\xFF"
       "b\xE4\xB8\"",
       {text(u"a", reg_type::kSz, u"ab")}},
      {std::string("\"a\"=\"x\0y\"", 9), {}},
      {"\"a\"=\"unterminated", {}},
      {"\"a\"=\"x\" y", {}},
      {"\"a\"", {}},
      {"\"a\"dword:1", {}},
      // Names.
      {"\"n\\\"\\\\\\x00e9\"=dword:1", {dword(u"n\"\\\u00e9", 1)}},
      {"\"\\xd800x\"=dword:1", {dword(u"\xD800x", 1)}},
      {"\"\"=dword:1\n@=dword:2", {dword(u"", 2)}},
      // Lines that are no values.
      {";\"a\"=dword:1\n#time=1\nrubbish\n\n\"b\"=dword:2", {dword(u"b", 2)}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(values_of(c.lines), c.expected) << c.lines;
}

TEST(WineRegistryFile, MergesTheSectionsOfOneKey) {
  // "[K]" and "[k]" fold to the same key, while "[Other]" between them must contribute nothing, so
  // its 9 may not show up. "B" in the last section changes the type of "b" as well as its data,
  // from text to empty binary.
  const std::string text = std::string(kHead) +
                           "[K] 1\n\"Xmog\"=dword:1\n\"b\"=\"x\"\n"
                           "[Other] 2\n\"Xmog\"=dword:9\n"
                           "[k] 3\n\"XMOG\"=dword:5\n\"c\"=dword:3\n\"B\"=hex:\n";
  std::vector<size_t> bodies;
  // No check of `below` is needed here, as the text has no section under K.
  for (const auto& section : wine_registry_file::find_sections(text, u"K"))
    bodies.push_back(section.body);
  ASSERT_EQ(bodies.size(), 2u);
  // The first spelling and place of a name, its last data.
  EXPECT_EQ(wine_registry_file::read_values(text, bodies),
            (Values{dword(u"Xmog", 5), bytes(u"b", reg_type::kBinary, ""), dword(u"c", 3)}));
}

// A prefix with hand-written registry files.
class Prefix {
 public:
  // The folder exists from the start, so a test that writes nothing has a real prefix without
  // registry files, not a missing path.
  Prefix() { fs::create_directories(dir_ / "prefix"); }
  fs::path path() const { return dir_ / "prefix"; }
  void write(std::string_view file, std::string_view text) const {
    test::write_file(path() / file, text);
  }

 private:
  TempDir dir_;
};

TEST(WineRegistry, OpensKeysAndSubkeysWithoutRegardToCase) {
  Prefix prefix;
  // "Gamer" begins with "Game" but is no key below it, since the unit after the match is not a
  // separator. The \x00e4 in a header has to fold like the UTF-8 letter in a lookup, and the
  // escaped brackets must not end the path early. The deeper key precedes its parent "setup", so
  // finding a key may not rely on parents coming first.
  prefix.write("system.reg", std::string(kHead) +
                                 "#arch=win64\n\n"
                                 "[Software\\\\Quor\\\\Game] 1797490545\n"
                                 "#time=1dd8df3a3e4963a\n"
                                 "\"a\"=dword:00000001\n\n"
                                 "[Software\\\\Quor\\\\Gamer] 1\n\"b\"=dword:2\n"
                                 "[Software\\\\Quor\\\\Game\\\\Setup\\\\Deeper] 2\n"
                                 "[Software\\\\Quor\\\\Game\\\\setup] 3\n\"c\"=dword:3\n"
                                 "[Software\\\\Quor Zunt\\\\\\x00e4\\\\Inner] 4\n\"d\"=dword:4\n"
                                 "  [Software\\\\Quor\\\\\\[br\\]] 5\n\"e\"=dword:5\n");
  // The same path under the other root carries a different value, which shows that each root reads
  // its own file.
  prefix.write("user.reg", std::string(kHead) + "[Software\\\\Quor\\\\Game] 1\n\"u\"=dword:9\n");
  const auto registry = wine_registry(prefix.path());
  const auto machine = RegistryRoot::kLocalMachine;

  struct Case {
    std::string path;
    std::optional<Values> values;  // none: the key does not open
  };
  // A key that only has sections below it opens with an empty list, which is different from not
  // opening. "Gam" fails although it is the start of a name in the file. The last cases are paths
  // that are malformed: a trailing, leading or doubled separator, no path at all, and a byte that
  // is not UTF-8.
  const Case cases[] = {
      {"Software\\Quor\\Game", Values{dword(u"a", 1)}},
      {"SOFTWARE\\quor\\gAME", Values{dword(u"a", 1)}},
      {"Software\\Quor\\Game\\setup", Values{dword(u"c", 3)}},
      {"Software\\Quor\\Game\\SETUP\\deeper", Values{}},
      {"Software\\Quor", Values{}},  // only keys below it have sections
      {"Software", Values{}},
      {"Software\\Quor Zunt\\\xC3\x84", Values{}},
      {"Software\\Quor Zunt\\\xC3\xA4\\inner", Values{dword(u"d", 4)}},
      {"Software\\Quor\\[br]", Values{dword(u"e", 5)}},
      {"Software\\Quor\\Gam", std::nullopt},
      {"Software\\Quor\\Game\\Missing", std::nullopt},
      {"Software\\Quor\\Game\\", std::nullopt},
      {"\\Software\\Quor", std::nullopt},
      {"Software\\\\Quor", std::nullopt},
      {"", std::nullopt},
      {"Software\\\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto key = registry->open_key(machine, c.path);
    // Being fatal, this check also guards the dereference of `c.values` below: past it, an open
    // key implies that the case has a list.
    ASSERT_EQ(key != nullptr, c.values.has_value()) << c.path;
    if (key) {
      EXPECT_EQ(key->values(), *c.values) << c.path;
    }
  }

  // Subkeys open by relative paths, and a key keeps working when its registry is gone.
  auto game = registry->open_key(machine, "software\\quor\\game");
  ASSERT_TRUE(game);
  auto setup = game->open_subkey("Setup");
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->values(), Values{dword(u"c", 3)});
  EXPECT_TRUE(game->open_subkey("setup\\Deeper"));
  EXPECT_TRUE(setup->open_subkey("DEEPER"));
  EXPECT_FALSE(game->open_subkey("setu"));
  EXPECT_FALSE(game->open_subkey("\\setup"));
  EXPECT_FALSE(setup->open_subkey("deeper\\"));
  const auto user = registry->open_key(RegistryRoot::kCurrentUser, "Software\\Quor\\Game");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->values(), Values{dword(u"u", 9)});
  // The machine file does have "setup" under this path, so opening it here would mean the two
  // roots had been mixed.
  EXPECT_FALSE(user->open_subkey("setup"));
}

TEST(WineRegistry, OpensNothingWithoutAPrefixOrARegistryFile) {
  const std::string good = std::string(kHead) + "[K] 1\n\"a\"=dword:1\n";
  struct Case {
    const char* what;
    std::function<void(const Prefix&)> prepare;
    bool opens;
  };
  // Lines end at LF alone, so a CR on the first line stays part of it and breaks the exact match.
  // On later lines a CR is white space after the data, or lies behind the header's closing
  // bracket, and does no harm.
  const Case cases[] = {
      {"the file", [&](const Prefix& p) { p.write("system.reg", good); }, true},
      {"a link to the file",
       [&](const Prefix& p) {
         p.write("elsewhere.reg", good);
         fs::create_symlink(p.path() / "elsewhere.reg", p.path() / "system.reg");
       },
       true},
      {"CRLF lines after the first",
       [&](const Prefix& p) {
         p.write("system.reg", "WINE REGISTRY Version 2\n[K] 1\r\n\"a\"=dword:1\r\n");
       },
       true},
      {"no file", [](const Prefix&) {}, false},
      {"another first line",
       [&](const Prefix& p) { p.write("system.reg", "WINE REGISTRY Version 1\n[K] 1\n"); }, false},
      {"a first line with CR",
       [&](const Prefix& p) { p.write("system.reg", "WINE REGISTRY Version 2\r\n[K] 1\n"); },
       false},
      {"a folder", [](const Prefix& p) { fs::create_directory(p.path() / "system.reg"); }, false},
      {"a FIFO",
       [](const Prefix& p) { ASSERT_EQ(::mkfifo((p.path() / "system.reg").c_str(), 0600), 0); },
       false},
      {"only the user's file", [&](const Prefix& p) { p.write("user.reg", good); }, false},
  };
  for (const Case& c : cases) {
    Prefix prefix;
    // An ASSERT that fails inside a `prepare` function returns from that function only, so the
    // checks below still run for the case.
    c.prepare(prefix);
    const auto started = std::chrono::steady_clock::now();
    const auto key = wine_registry(prefix.path())->open_key(RegistryRoot::kLocalMachine, "K");
    EXPECT_EQ(key != nullptr, c.opens) << c.what;
    // The limit is there for the FIFO: a blocking open for reading waits for a writer, and this
    // test never supplies one. The steady clock keeps changes of the system time out of the
    // measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.what;
  }
  // Without a prefix there is still a registry object to call; it just opens no key.
  EXPECT_FALSE(wine_registry(std::nullopt)->open_key(RegistryRoot::kLocalMachine, "K"));
}

TEST(WineRegistry, ThePrefixComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> wineprefix;
    std::optional<std::string> home;
    std::optional<fs::path> expected;
  };
  // An empty WINEPREFIX counts as unset and falls back to HOME. A relative one does not fall back:
  // it gives no prefix even though HOME is usable.
  const Case cases[] = {
      {"/srv/wine", "/home/p", fs::path("/srv/wine")},
      {"", "/home/p", fs::path("/home/p/.wine")},
      {std::nullopt, "/home/p", fs::path("/home/p/.wine")},
      {"relative/wine", "/home/p", std::nullopt},
      {std::nullopt, "relative", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    test::ScopedEnv prefix("WINEPREFIX", c.wineprefix);
    test::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(wine_prefix(), c.expected) << c.wineprefix.value_or("(unset)");
  }
}

// The in-memory registry answers as the Wine prefix does for the same keys and values.
TEST(MemoryRegistry, AnswersAsTheWinePrefixDoes) {
  Prefix prefix;
  // The hex(b) value has two bytes where a QWORD has eight; type and data are passed on as
  // written, without matching one against the other.
  prefix.write("system.reg", std::string(kHead) +
                                 "[Software\\\\Quor\\\\Game\\\\setup] 1\n\"Xmog\"=dword:1\n"
                                 "\"XMOG\"=dword:2\n@=\"default\"\n"
                                 "[Software\\\\Quor\\\\Other] 1\n\"a\"=hex(b):01,02\n");
  MemoryRegistry memory;
  const auto machine = RegistryRoot::kLocalMachine;
  memory.set_dword(machine, "Software\\Quor\\Game\\setup", "Xmog", 1);
  // Another spelling of the same key and value name has to land on the entry made just before, as
  // the reader merges "XMOG" into "Xmog".
  memory.set_dword(machine, "SOFTWARE\\QUOR\\GAME\\SETUP", "XMOG", 2);
  memory.set_text(machine, "Software\\Quor\\Game\\setup", "", "default");
  memory.set_value(machine, "Software\\Quor\\Other", bytes(u"a", reg_type::kQword, "\x01\x02"));
  const auto wine = wine_registry(prefix.path());

  // Each pair is a key and a path to open below it; an empty second part skips the subkey step.
  // The pairs include a key that neither side may open and a subkey that neither may find.
  const std::pair<std::string, std::string> opens[] = {
      {"Software\\Quor\\Game", "setup"}, {"software\\quor", "game\\SETUP"},
      {"Software\\Quor\\Other", ""},     {"Software\\Quor\\Gam", ""},
      {"Software\\Quor\\Game", "set"},   {"Software", "quor\\other"},
  };
  for (const auto& [path, below] : opens) {
    const auto from_memory = memory.open_key(machine, path);
    const auto from_wine = wine->open_key(machine, path);
    // Once both sides agree on being null, testing one pointer is enough for both.
    ASSERT_EQ(from_memory != nullptr, from_wine != nullptr) << path;
    if (!from_memory)
      continue;
    // Nothing is sorted here, so the two registries also have to agree on the order of the values.
    EXPECT_EQ(from_memory->values(), from_wine->values()) << path;
    if (below.empty())
      continue;
    const auto memory_sub = from_memory->open_subkey(below);
    const auto wine_sub = from_wine->open_subkey(below);
    ASSERT_EQ(memory_sub != nullptr, wine_sub != nullptr) << path << " " << below;
    if (memory_sub) {
      EXPECT_EQ(memory_sub->values(), wine_sub->values()) << path << " " << below;
    }
  }
  EXPECT_FALSE(memory.open_key(RegistryRoot::kCurrentUser, "Software\\Quor"));
  // Five of the six paths open and three of the subkeys do, and `values()` is called once on each
  // from the memory side: 5 + 3 = 8. A new row in `opens` changes this number.
  EXPECT_EQ(memory.listings(), 8u);
}

// What real Wine writes, this layer reads as Wine itself does; and hand-written files in Wine's
// format read the same by both.
TEST(WineRegistry, ReadsValuesAsWineItselfDoes) {
  // Declared before the peer so that it is destroyed after it; the peer works inside this folder.
  TempDir dir;
  testing::WinePeer peer(dir.path());
  if (const std::string why = peer.start(); !why.empty())
    GTEST_SKIP() << why;

  const std::string machine_key = "HKEY_LOCAL_MACHINE\\Software\\QZ Cross\\Game";
  const std::string user_key = "HKEY_CURRENT_USER\\Software\\QZ Cross\\[br] Key";
  // 100 hex digits are 50 bytes, which take 149 characters as a comma-separated list, long enough
  // to bring continuation lines into play. The digit count has to stay even to make whole bytes.
  const std::string long_binary = [] {
    std::string hex;
    for (int i = 0; i < 100; ++i)
      hex += "0123456789abcdef"[i % 16];
    return hex;
  }();
  // Control characters are followed by characters that could be read as part of their escape: unit
  // 1 stands right before "5", so a reader taking too many digits would give another text.
  peer.reg_add(machine_key,
               "Text \"q\" \\b \xC3\xA9"
               "1",
               "REG_SZ",
               "v\xC3\xA4 \"q\" \\b \x01"
               "5\x02x\x1B\t\x07\xC3\xA9"
               "a\xF0\x9F\x98\x80[]\nline");
  peer.reg_add(machine_key, "Expand", "REG_EXPAND_SZ", "%PATH%\\bin");
  // The text passed on holds a backslash and a zero as two characters, which is how reg add
  // separates the strings of a list.
  peer.reg_add(machine_key, "Multi", "REG_MULTI_SZ", "one\\0two");
  peer.reg_add(machine_key, "Binary", "REG_BINARY", long_binary);
  peer.reg_add(machine_key, "Quad", "REG_QWORD", "0x123456789");
  peer.reg_add(machine_key, "Dword", "REG_DWORD", "4294967295");
  peer.reg_add(machine_key, "", "REG_SZ", "the default");
  peer.reg_add(machine_key + "\\Setup", "None", "REG_NONE", "");
  peer.reg_add(user_key, "Empty", "REG_SZ", "");
  // Wine's server writes the registry files when it ends, so they may be read and extended only
  // after this wait.
  peer.wait_for_server();

  // Hand-written sections: a lone-surrogate name, continuation lines, the default value, octal
  // and short hex escapes, raw UTF-8, one key in two sections, a DWORD written as hex(4).
  const std::string hand =
      "\n[Software\\\\QZ Hand] 1\n"
      "\"\\xd800x\"=dword:00000005\n"
      "@=str:\"def\\0015\\x41\"\n"
      "\"Cont\"=hex(3):01,02,03,\\\n    04,05,\\\n  06\n"
      "\"Raw\"=\"\xC3\xA9\xF0\x9F\x98\x80\"\n"
      "\"Odd\"=hex(1):61,00,62\n"
      "\"Four\"=hex(4):2a,00,00,00\n"
      "\n[Software\\\\QZ Other] 1\n\"x\"=dword:1\n"
      "\n[software\\\\qz hand] 2\n\"cont\"=hex:ff\n";
  for (const char* file : {"system.reg", "user.reg"}) {
    std::ifstream in(peer.prefix() / file, std::ios::binary);
    const std::string old{std::istreambuf_iterator<char>(in), {}};
    // The new sections go after the old content because the signature has to stay the first line.
    // Both files get the same text, so the hand-written key exists under both roots.
    test::write_file(peer.prefix() / file, old + hand);
  }

  struct Key {
    RegistryRoot root;
    std::string path;      // below the root
    std::string exported;  // as reg export names it
  };
  // The order matters: `ours` runs parallel to this list, and the exact checks at the end use
  // index 3, the hand-written machine key.
  const Key keys[] = {
      {RegistryRoot::kLocalMachine, "Software\\QZ Cross\\Game", machine_key},
      {RegistryRoot::kLocalMachine, "Software\\QZ Cross\\Game\\Setup", machine_key + "\\Setup"},
      {RegistryRoot::kCurrentUser, "Software\\QZ Cross\\[br] Key", user_key},
      {RegistryRoot::kLocalMachine, "Software\\QZ Hand", "HKEY_LOCAL_MACHINE\\Software\\QZ Hand"},
      {RegistryRoot::kCurrentUser, "Software\\QZ Hand", "HKEY_CURRENT_USER\\Software\\QZ Hand"},
  };
  // Read before Wine sees the hand-written text.
  const auto registry = wine_registry(peer.prefix());
  std::vector<Values> ours;
  for (const Key& key : keys) {
    const auto opened = registry->open_key(key.root, key.path);
    ASSERT_TRUE(opened) << key.path;
    ours.push_back(sorted(opened->values()));
  }
  // Wine's export writes a text value without its last unit, so a text whose data does not end
  // in a NUL unit is compared only through Wine's own rewrite of the files below.
  auto unexportable = [](const Values& values) {
    std::vector<std::u16string> names;
    for (const RawRegistryValue& value : values) {
      const bool text = value.type == reg_type::kSz || value.type == reg_type::kExpandSz ||
                        value.type == reg_type::kMultiSz;
      // The size test is needed beside the ending test: 61 00 00 ends in two zero bytes, yet they
      // do not form a whole unit. "Odd", with its three bytes 61 00 62, is the value caught here.
      if (text && (value.data.size() % 2 != 0 || !value.data.ends_with(std::string(2, '\0'))))
        names.push_back(value.name);
    }
    return names;
  };
  for (size_t i = 0; i < std::size(keys); ++i) {
    // The names come from our side and are removed from both, so a value left out cannot show up
    // as a difference on the other side.
    const std::vector<std::u16string> left_out = unexportable(ours[i]);
    auto without = [&](Values values) {
      std::erase_if(values, [&](const RawRegistryValue& value) {
        return std::find(left_out.begin(), left_out.end(), value.name) != left_out.end();
      });
      return values;
    };
    EXPECT_EQ(without(ours[i]), without(sorted(peer.exported(keys[i].exported))))
        << keys[i].exported;
  }

  // A change makes Wine's server write both files anew, in its own form, when it ends.
  peer.reg_add("HKEY_LOCAL_MACHINE\\Software\\QZ Marker", "m", "REG_DWORD", "1");
  peer.reg_add("HKEY_CURRENT_USER\\Software\\QZ Marker", "m", "REG_DWORD", "1");
  peer.wait_for_server();
  for (const char* file : {"system.reg", "user.reg"}) {
    std::ifstream in(peer.prefix() / file, std::ios::binary);
    const std::string now{std::istreambuf_iterator<char>(in), {}};
    // This form occurs in the appended text, while Wine writes a plain string without the tag. If
    // it were still there, the loop below would only be reading the hand-written text a second
    // time.
    EXPECT_EQ(now.find("@=str:"), std::string::npos) << file << " was not written anew";
  }
  for (size_t i = 0; i < std::size(keys); ++i) {
    const auto opened = registry->open_key(keys[i].root, keys[i].path);
    ASSERT_TRUE(opened) << keys[i].path;
    // This comparison leaves nothing out, so it also covers the texts that the export check had to
    // drop.
    EXPECT_EQ(sorted(opened->values()), ours[i]) << "as Wine wrote it: " << keys[i].path;
  }
  // A few exact values, so that the comparison above is known to compare something.
  EXPECT_EQ(ours[3].size(), 6u);
  // The empty name sorts first. The octal escape takes the three digits 001 and leaves "5" as a
  // character, and \x41 is "A".
  EXPECT_EQ(ours[3][0], text(u"", reg_type::kSz,
                             u"def\x01"
                             u"5A"));
  // The second section's "cont" replaced the six bytes of the first, while the first spelling of
  // the name stayed.
  EXPECT_EQ(ours[3][1], bytes(u"Cont", reg_type::kBinary, "\xFF"));
  // The lone surrogate 0xD800 lies above the ASCII names in unit order, which puts this value last
  // of the six.
  EXPECT_EQ(ours[3][5], bytes(u"\xD800x", reg_type::kDword, std::string("\x05\0\0\0", 4)));
}

}  // namespace
}  // namespace qz::platform

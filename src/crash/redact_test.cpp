#include "crash/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"

namespace qz::crash {
namespace {

TEST(RedactText, Cases) {
  const std::vector<RedactionPair> alice_desk = {make_redaction_pair("Alice", "<user>"),
                                                 make_redaction_pair("DESK-01", "<host>")};
  const std::vector<RedactionPair> bob = {make_redaction_pair("bob", "<user>")};
  const std::vector<RedactionPair> kate = {make_redaction_pair("KATE", "<user>")};
  const std::vector<RedactionPair> sigma = {make_redaction_pair("\xCE\xBF\xCF\x83", "<user>")};
  const std::vector<RedactionPair> none;
  const struct {
    std::string_view what, in;
    const std::vector<RedactionPair>& pairs;
    std::string_view out;
  } cases[] = {
      {"user segment", "C:\\Users\\Alice\\AppData", alice_desk, "C:\\Users\\<user>\\AppData"},
      {"slashes", "/home/users/bob/x", none, "/home/users/<user>/x"},
      {"segment at the end", "C:\\Users\\", none, "C:\\Users\\<user>"},
      {"no separator before", "users\\bob", none, "users\\bob"},
      {"longer word", "C:\\superusers\\bob", none, "C:\\superusers\\bob"},
      {"word kept as spelt, separator found kept", "D:/USERS/Alice\\x/y", none,
       "D:/USERS/<user>\\x/y"},
      {"host, any case", "Host=desk-01", alice_desk, "Host=<host>"},
      {"rest keeps its case", "Host=DESK-01 On DESK-01x", alice_desk, "Host=<host> On <host>x"},
      {"user before host", "alice@desk-01", alice_desk, "<user>@<host>"},
      {"name outside a path", "by ALICE and bob", bob, "by ALICE and <user>"},
      {"token", "Bearer eyJhbGciOiJIUzI1NiJ9.x", none, "<redacted token>"},
      {"token after =", "a=eyJ0eXAiOiJKV1QiLCJh", none, "<redacted token>"},
      {"token cut by quotes", "\"eyJ0eXAiOiJKV1QiLCJh\"", none, "<redacted token>"},
      {"eyj is no token", "eyj0eXAiOiJKV1QiLCJh", none, "eyj0eXAiOiJKV1QiLCJh"},
      {"15 bytes are no token", "x eyJ0eXAiOiJKV1Q", none, "x eyJ0eXAiOiJKV1Q"},
      {"token beside a path", "C:\\Users\\Alice\\x token=eyJ0eXAiOiJKV1QiLCJh", alice_desk,
       "<redacted token>"},
      {"a path is one piece", "C:\\Users\\Alice\\eyJ0eXAiOiJKV1QiLCJh", alice_desk,
       "C:\\Users\\<user>\\eyJ0eXAiOiJKV1QiLCJh"},
      // Characters whose lower-case form has another length do not stop the redaction.
      {"dotted I before the path", "\xC4\xB0 C:\\Users\\Alice\\x", alice_desk,
       "\xC4\xB0 C:\\Users\\<user>\\x"},
      {"dotted I after the name", "Alice \xC4\xB0", alice_desk, "<user> \xC4\xB0"},
      {"Kelvin sign elsewhere", "\xE2\x84\xAA C:\\USERS\\bob\\x \xE2\x84\xAA bob", bob,
       "\xE2\x84\xAA C:\\USERS\\<user>\\x \xE2\x84\xAA <user>"},
      {"Kelvin sign in the name",
       "by \xE2\x84\xAA"
       "ate.",
       kate, "by <user>."},
      {"a capital sigma matches its small form", "\xCE\x9F\xCE\xA3", sigma, "<user>"},
      {"no UTF-8",
       "a\xFF"
       "b",
       none,
       "a\xEF\xBF\xBD"
       "b"},
      {"empty", "", alice_desk, ""},
  };
  for (const auto& c : cases) {
    const std::string got = redact_text(c.in, c.pairs);
    EXPECT_EQ(got, c.out) << c.what;
    EXPECT_TRUE(utf8::validate(got)) << c.what;
  }
}

TEST(RedactText, AMatchInsideOneCharactersLowerCaseFormReplacesTheWholeCharacter) {
  // "İ" lower-cases to "i" and a combining dot: a needle "i" covers the whole character.
  const std::vector<RedactionPair> pairs = {{"i", "<user>"}};
  EXPECT_EQ(redact_text("x\xC4\xB0y", pairs), "x<user>y");
  const std::vector<RedactionPair> dot = {{"\xCC\x87", "<user>"}};
  EXPECT_EQ(redact_text("x\xC4\xB0\xC4\xB0y", dot), "x<user><user>y");
}

TEST(RedactText, AnEmptyNeedleRedactsNothing) {
  const std::vector<RedactionPair> pairs = {make_redaction_pair("", "<user>")};
  EXPECT_EQ(redact_text("C:\\Games\\Quor", pairs), "C:\\Games\\Quor");
}

TEST(RedactText, MakeRedactionPairLowerCasesEachCharacterOnItsOwn) {
  const RedactionPair pair = make_redaction_pair("\xC4\xB0ZMIR\xCE\xA3", "<host>");
  EXPECT_EQ(pair.needle, "i\xCC\x87zmir\xCF\x83");  // no final-sigma form
  EXPECT_EQ(pair.replacement, "<host>");
}

}  // namespace
}  // namespace qz::crash

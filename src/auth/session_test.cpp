/*
 * Checks the JSON text of a `Session`, where the `source` member tells an OpenID session from a
 * Steam one. One test writes sessions, compares the text byte for byte and reads it back. The
 * other gives hand-written text to the reader and expects either a session or an exact failure
 * text. Both run over a table, so a new case is one more row built with the two helpers below.
 */
#include "auth/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::auth {
namespace {

// An OpenID session; `std::nullopt` means it holds no refresh token, which is written as null.
Session oidc_of(std::optional<std::string> refresh_token, uint32_t version) {
  return Session{Session::Oidc{std::move(refresh_token), version}};
}

// A Steam session. `std::map` sorts its keys, so the resources are written in key order whatever
// order a case lists them in.
Session steam_of(std::optional<CachedToken> userinfo,
                 std::map<std::string, CachedToken> resources) {
  return Session{Session::Steam{std::move(userinfo), std::move(resources)}};
}

TEST(SessionJson, WritesCompactInTheFixedOrder) {
  struct Case {
    Session session;
    std::string text;
  };
  // The number limits must survive the round trip: 4294967295 is the largest uint32 and
  // 9223372036854775807 the largest int64. One Steam case lists b.invalid first but expects
  // a.invalid first, because the map sorts. The last expected text leaves the raw literal for
  // \xC3\xA9, since a raw string would keep those escapes as plain characters.
  const std::vector<Case> cases = {
      {oidc_of("rt-1", 1), R"({"source":"oidc","refreshToken":"rt-1","grantVersion":1})"},
      {oidc_of(std::nullopt, 1), R"({"source":"oidc","refreshToken":null,"grantVersion":1})"},
      {oidc_of("r", 4294967295u),
       R"({"source":"oidc","refreshToken":"r","grantVersion":4294967295})"},
      {steam_of(std::nullopt, {}), R"({"source":"steam","userinfo":null,"resources":{}})"},
      {steam_of(CachedToken{"u", -5}, {{"https://b.invalid", {"tb", 9223372036854775807}},
                                       {"https://a.invalid", {"ta", 0}}}),
       R"({"source":"steam","userinfo":{"token":"u","expiresAt":-5},"resources":{)"
       R"("https://a.invalid":{"token":"ta","expiresAt":0},)"
       R"("https://b.invalid":{"token":"tb","expiresAt":9223372036854775807}}})"},
      // Quotes, backslashes and control characters are escaped; other text stays as it is.
      {oidc_of("a\"b\\c\n\x01\xC3\xA9", 1), R"({"source":"oidc","refreshToken":"a\"b\\c\n\u0001)"
                                            "\xC3\xA9"
                                            R"(","grantVersion":1})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_session(c.session), c.text);
    auto back = read_session(c.text);
    // Ends the test on a failed read, because the next line dereferences the result.
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.session);
  }
}

TEST(SessionJson, ReadsTheStoredFormAndNamesWhatIsWrong) {
  struct Case {
    std::string text;
    Result<Session> expected;
  };
  // An absent member reads like a null one for `refreshToken` and `userinfo`, and an absent
  // `grantVersion` reads as 0. A repeated struct member is refused, while a repeated resource key
  // keeps its last value: `g` ends as token b, expiry 2. The first number past each range fails:
  // 4294967296 for u32, 9223372036854775808 for i64. In the trailing characters case the object
  // takes 53 columns and a blank the 54th, so the x is at column 55.
  const std::vector<Case> cases = {
      {R"({"source":"oidc","grantVersion":1})", oidc_of(std::nullopt, 1)},
      {R"({"source":"oidc","refreshToken":null,"grantVersion":1})", oidc_of(std::nullopt, 1)},
      {R"({"source":"oidc","refreshToken":"r"})", oidc_of("r", 0)},
      {R"({"source":"oidc","refreshToken":"r","grantVersion":2})", oidc_of("r", 2)},
      {R"({"refreshToken":"r","grantVersion":1,"source":"oidc"})", oidc_of("r", 1)},
      {" \t\r\n{\"source\":\"steam\"}\n ", steam_of(std::nullopt, {})},
      {R"({"source":"steam","other":[1],"userinfo":{"expiresAt":5,"token":"u","x":null}})",
       steam_of(CachedToken{"u", 5}, {})},
      {R"({"source":"steam","userinfo":null,"resources":{"g":{"token":"a","expiresAt":1},)"
       R"("c":{"token":"c","expiresAt":3},"g":{"token":"b","expiresAt":2}}})",
       steam_of(std::nullopt, {{"g", {"b", 2}}, {"c", {"c", 3}}})},
      {R"({"source":"oidc","refreshToken":"r","grantVersion":1} x)",
       fail("trailing characters at line 1 column 55")},
      {"not json", fail("expected ident at line 1 column 2")},
      {R"(["oidc"])", fail("invalid type: sequence, expected internally tagged enum Session")},
      {R"({"grantVersion":1})", fail("missing field `source`")},
      {R"({"source":"google"})", fail("unknown variant `google`, expected `oidc` or `steam`")},
      {R"({"source":1})", fail("invalid type: integer `1`, expected a string")},
      {R"({"source":"oidc","source":"oidc"})", fail("duplicate field `source`")},
      {R"({"source":"oidc","grantVersion":1,"grantVersion":1})",
       fail("duplicate field `grantVersion`")},
      {R"({"source":"steam","userinfo":{"token":"a","token":"b","expiresAt":1}})",
       fail("duplicate field `token`")},
      {R"({"source":"oidc","grantVersion":-1})", fail("invalid value: integer `-1`, expected u32")},
      {R"({"source":"oidc","grantVersion":4294967296})",
       fail("invalid value: integer `4294967296`, expected u32")},
      {R"({"source":"oidc","refreshToken":5,"grantVersion":1})",
       fail("invalid type: integer `5`, expected a string")},
      {R"({"source":"steam","userinfo":{"token":"u"}})", fail("missing field `expiresAt`")},
      {R"({"source":"steam","userinfo":{"token":"u","expiresAt":9223372036854775808}})",
       fail("invalid value: integer `9223372036854775808`, expected i64")},
      {R"({"source":"steam","resources":[]})", fail("invalid type: sequence, expected a map")},
      {R"({"source":"steam","resources":{"g":null}})",
       fail("invalid type: null, expected struct CachedToken")},
  };
  // A session read shows as its written form, so a mismatch reads plainly.
  auto shown = [](const Result<Session>& r) { return r ? write_session(*r) : r.error(); };
  // Both sides go through `shown`, so a session where a failure was expected appears as JSON
  // against the failure text.
  for (const Case& c : cases)
    EXPECT_EQ(shown(read_session(c.text)), shown(c.expected)) << c.text;
}

}  // namespace
}  // namespace qz::auth

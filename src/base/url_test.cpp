#include "base/url.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/command.h"

namespace qz {
namespace {

TEST(UrlTest, ReadsAbsoluteAddressesOfAnyScheme) {
  struct Case {
    std::string text;
    std::string scheme;
    std::optional<std::string> query;
    std::string read_back;
  };
  const Case cases[] = {
      {"https://127.0.0.1:8443/auth?x=1#top", "https", "x=1",
       "https://127.0.0.1:8443/auth?x=1#top"},
      {"daziruda://callback?code=a+b&state=%41z", "daziruda", "code=a+b&state=%41z",
       "daziruda://callback/?code=a+b&state=%41z"},
      {"daziruda://callback/?code=1#frag", "daziruda", "code=1",
       "daziruda://callback/?code=1#frag"},
      {"daziruda://callback?", "daziruda", "", "daziruda://callback/"},
      {"DAZIRUDA://callback", "daziruda", std::nullopt, "daziruda://callback/"},
      {"https://example.test/a/../b", "https", std::nullopt, "https://example.test/b"},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(url->scheme(), c.scheme) << c.text;
    EXPECT_EQ(url->query(), c.query) << c.text;
    EXPECT_EQ(url->text(), c.read_back) << c.text;
  }
}

TEST(UrlTest, GivesTheHostThePortAsWrittenAndTheRequestTarget) {
  struct Case {
    std::string text, host;
    std::optional<std::string> port;
    std::string target;
  };
  const Case cases[] = {
      {"wss://u:p@chat.example:8443/rest/chat/client?token=a%2B", "chat.example", "8443",
       "/rest/chat/client?token=a%2B"},
      {"ws://127.0.0.1", "127.0.0.1", std::nullopt, "/"},
      {"wss://[::1]:9/x#frag", "[::1]", "9", "/x"},
      {"wss://h?q", "h", std::nullopt, "/?q"},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->host(), c.host) << c.text;
    EXPECT_EQ(url->port(), c.port) << c.text;
    EXPECT_EQ(url->path_and_query(), c.target) << c.text;
  }
}

TEST(UrlTest, FailuresAreTheParsersTextsWithoutTheAddress) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "Bad scheme"},
      {"/callback?code=secret", "Bad scheme"},
      {"daziruda:callback?code=secret", "Unsupported number of slashes following scheme"},
      {"daziruda://?code=secret", "No host part in the URL"},
      {"daziruda://callback:99999?code=secret",
       "Port number was not a decimal number between 0 and 65535"},
      {"daziruda://callback?code=se cret", "Bad query"},
      {"daziruda://callback?code=secret\x01", "Bad query"},
      {"daziruda://call[back?code=secret", "Bad hostname"},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_FALSE(url) << c.text;
    EXPECT_EQ(url.error(), c.error) << c.text;
    EXPECT_EQ(url.error().find("secret"), std::string::npos);
  }
}

TEST(UrlTest, PairsJoinTheQueryAfterAnAmpersandAndBeforeTheFragment) {
  const std::vector<FormField> pairs = {{"client_id", "quor launcher"}, {"redirect_uri", "a://b"}};
  const std::string encoded = "client_id=quor+launcher&redirect_uri=a%3A%2F%2Fb";
  struct Case {
    std::string endpoint;
    std::string result;
  };
  const Case cases[] = {
      {"https://id.test/auth", "https://id.test/auth?" + encoded},
      {"https://id.test/auth?tenant=7", "https://id.test/auth?tenant=7&" + encoded},
      {"https://id.test/auth?", "https://id.test/auth?" + encoded},
      {"https://id.test/auth?a=1#part", "https://id.test/auth?a=1&" + encoded + "#part"},
      {"https://id.test/auth#part", "https://id.test/auth?" + encoded + "#part"},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.endpoint);
    ASSERT_TRUE(url) << url.error();
    ASSERT_TRUE(url->append_to_query(pairs));
    EXPECT_EQ(url->text(), c.result) << c.endpoint;
  }
}

TEST(UrlTest, FormEncodingKeepsOnlyTheUnreservedFewAndTurnsBlanksIntoPlus) {
  const std::vector<FormField> fields = {{"a b", "*-._~!'()"}, {"", "é/+&="}, {"k", ""}};
  EXPECT_EQ(form_urlencode(fields), "a+b=*-._%7E%21%27%28%29&=%C3%A9%2F%2B%26%3D&k=");
  // What it writes reads back as the same pairs.
  EXPECT_EQ(form_urldecode(form_urlencode(fields)), fields);
}

// Python's urllib.parse.quote with nothing marked safe is the peer: it keeps the same unreserved
// characters and writes upper-case hex.
TEST(UrlTest, ComponentEncodingMatchesPythonsQuoteWithNothingSafe) {
  const std::vector<std::string> texts = {
      R"({"a": 1})",      "+/=", "\xC3\xA9",        "~",
      "\xF0\x9F\x98\x80", "",    "Az09-._~ %&?#\\", "\x01\x7F\n"};
  test::CommandOutput quoted = test::run_program(
      {"python3", "-c",
       "import json, sys, urllib.parse; "
       "print(json.dumps([urllib.parse.quote(t, safe='') for t in json.loads(sys.argv[1])]))",
       nlohmann::json(texts).dump()});
  ASSERT_EQ(quoted.status, 0);
  const auto expected = nlohmann::json::parse(quoted.out).get<std::vector<std::string>>();
  ASSERT_EQ(expected.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(encode_component(texts[i]), expected[i]) << texts[i];
  EXPECT_EQ(encode_component(R"({"a": 1})"), "%7B%22a%22%3A%201%7D");
  EXPECT_EQ(encode_component("\xF0\x9F\x98\x80"), "%F0%9F%98%80");
}

TEST(UrlTest, QueryPairsAreSplitAndDecodedLikeAForm) {
  struct Case {
    std::string query;
    std::vector<FormField> pairs;
  };
  const Case cases[] = {
      {"", {}},
      {"code=1&state=x", {{"code", "1"}, {"state", "x"}}},
      {"error_description=End-User+aborted%20it", {{"error_description", "End-User aborted it"}}},
      {"state=%41bc&plus=%2B", {{"state", "Abc"}, {"plus", "+"}}},
      {"flag&=v&&x==y", {{"flag", ""}, {"", "v"}, {"x", "=y"}}},
      {"a=%&b=%4&c=%zz&d=%4g", {{"a", "%"}, {"b", "%4"}, {"c", "%zz"}, {"d", "%4g"}}},
      {"bad=%FF%C3&ok=%C3%A9", {{"bad", "\xEF\xBF\xBD\xEF\xBF\xBD"}, {"ok", "\xC3\xA9"}}},
      {"raw=\xFF", {{"raw", "\xEF\xBF\xBD"}}},
      {"code=1&code=2", {{"code", "1"}, {"code", "2"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(form_urldecode(c.query), c.pairs) << c.query;
}

TEST(UrlTest, FollowResolvesAReferenceAndKeepsTheAddressWhenItIsBad) {
  auto url = Url::parse("https://a.test:8443/x/y?q=1");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->origin(), "https://a.test:8443");
  ASSERT_TRUE(url->follow("../z?r=2"));
  EXPECT_EQ(url->text(), "https://a.test:8443/z?r=2");
  ASSERT_TRUE(url->follow("http://b.test/"));
  EXPECT_EQ(url->origin(), "http://b.test:80");
  auto bad = url->follow("http://b.test:99999/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Port number was not a decimal number between 0 and 65535");
  EXPECT_EQ(url->text(), "http://b.test/");
}

}  // namespace
}  // namespace qz

#include "mods/mod_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/mods_test_fixture.h"

namespace qz::mods {
namespace {

using app::testing::rejected;
using app::testing::resolved;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kHash = std::string(32, 'a') + std::string(32, '0');

json entry(std::string name, std::string url, std::string sha256) {
  return json{{"name", std::move(name)}, {"url", std::move(url)}, {"sha256", std::move(sha256)}};
}

TEST(ReadModCatalog, KeepsUsableEntriesInOrderAndDropsTheOthersSilently) {
  json with_version = entry("Versioned", "https://example.invalid/v.tar", kHash);
  with_version["version"] = "1.2";
  json null_version = entry("Null version", "https://example.invalid/n.tar", kHash);
  null_version["version"] = nullptr;
  json extra = entry("Extra members", "https://example.invalid/e.tar", kHash);
  extra["size"] = 5;
  extra["tags"] = json::array({"x"});
  const json catalog = json::array({
      entry("Cool Mod!", "https://example.invalid/cool.tar", kHash),
      entry("!!!", "https://example.invalid/bang.tar", kHash),
      entry("Plain http", "http://example.invalid/p.tar", kHash),
      entry("Upper scheme", "HTTPS://example.invalid/u.tar", kHash),
      entry("Bare scheme", "https://", kHash),
      entry("Short scheme", "https:/", kHash),
      entry("Hash 63", "https://example.invalid/63.tar", kHash.substr(1)),
      entry("Hash 65", "https://example.invalid/65.tar", kHash + "0"),
      entry("Hash g", "https://example.invalid/g.tar", "g" + kHash.substr(1)),
      entry("Hash blank", "https://example.invalid/b.tar", " " + kHash.substr(1)),
      entry("Upper hash", "https://example.invalid/upper.tar", "ABCDEF" + kHash.substr(6)),
      with_version,
      null_version,
      extra,
  });
  auto read = read_mod_catalog(catalog.dump());
  ASSERT_TRUE(read) << read.error();
  const std::vector<CatalogMod> expected = {
      {"Cool Mod!", "https://example.invalid/cool.tar", kHash, std::nullopt},
      {"Bare scheme", "https://", kHash, std::nullopt},
      {"Upper hash", "https://example.invalid/upper.tar", "abcdef" + kHash.substr(6), std::nullopt},
      {"Versioned", "https://example.invalid/v.tar", kHash, "1.2"},
      {"Null version", "https://example.invalid/n.tar", kHash, std::nullopt},
      {"Extra members", "https://example.invalid/e.tar", kHash, std::nullopt},
  };
  EXPECT_EQ(*read, expected);

  // As the pages get them: "version" only when there is one.
  EXPECT_EQ(catalog_mod_json(expected[3]), (json{{"name", "Versioned"},
                                                 {"url", "https://example.invalid/v.tar"},
                                                 {"sha256", kHash},
                                                 {"version", "1.2"}}));
  EXPECT_FALSE(catalog_mod_json(expected[4]).contains("version"));
}

TEST(ReadModCatalog, AnyBrokenEntryOrBodyMakesTheWholeListUnreadable) {
  const std::string good = entry("Good", "https://example.invalid/g.tar", kHash).dump();
  const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
  struct Case {
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"<html>Not Found</html>", "expected value at line 1 column 1"},
      {"{}", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {"[" + good + "] trailing",
       "trailing characters at line 1 column " + std::to_string(good.size() + 4)},
      {deep, "recursion limit exceeded at line 1 column 129"},
      {"[{\"name\":\"\xff\"}]", "invalid unicode code point at line 1 column 11"},
      {"[" + good + ",5]", "invalid type: integer `5`, expected struct CatalogMod"},
      {"[" + good + ",{\"name\":\"x\",\"sha256\":\"" + kHash + "\"}]", "missing field `url`"},
      {R"([{"name":"x","url":"https://a/x","url":"https://a/y","sha256":")" + kHash + "\"}]",
       "duplicate field `url`"},
      {R"([{"name":5,"url":"https://a/x","sha256":")" + kHash + "\"}]",
       "invalid type: integer `5`, expected a string"},
      {R"([{"name":"x","url":"https://a/x","sha256":")" + kHash + R"(","version":1}])",
       "invalid type: integer `1`, expected a string"},
      {R"([{"name":"x","url":null,"sha256":")" + kHash + "\"}]",
       "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    auto read = read_mod_catalog(c.body);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "invalid mod list: " + c.error);
  }
}

class FetchModCatalogTest : public testing::ModsServerTest {};

TEST_F(FetchModCatalogTest, ReadsTheCatalogFromOpensslsWebServer) {
  TempDir www;
  const json catalog = json::array({entry("Cool Mod!", "https://example.invalid/cool.tar", kHash),
                                    entry("!!!", "https://example.invalid/bang.tar", kHash)});
  fs::create_directories(www / "rest");
  test::write_file(www / "rest/mods", catalog.dump());
  test::TestOpensslWwwServer openssl(www.path(), ca());
  auto fetched = fetch_mod_catalog(*client(), openssl.https_url(""), kCatalogTimeout);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(*fetched, (std::vector<CatalogMod>{
                          {"Cool Mod!", "https://example.invalid/cool.tar", kHash, std::nullopt}}));
}

TEST_F(FetchModCatalogTest, FailuresOfTheRequestAndOfTheBodyAreToldApart) {
  serve_catalog("[]");
  fs::create_directories(root() / "big/rest");
  fs::create_directories(root() / "html/rest");
  test::write_file(root() / "big/rest/mods",
                   json::array({entry(std::string(4000, 'x'), "https://a/x", kHash)}).dump());
  test::write_file(root() / "html/rest/mods", "<html>Not Found</html>");
  const std::string closed = "https://127.0.0.1:" + std::to_string(test::free_port());
  struct Case {
    std::string base;
    std::string error;  // how the failure text starts
  };
  const std::vector<Case> cases = {
      {url("/nothing"),
       "mod list request failed: HTTP status client error (404 Not Found) for url (" +
           url("/nothing/rest/mods") + ")"},
      {url("/status/500"),
       "mod list request failed: HTTP status server error (500 Internal Server Error) for url (" +
           url("/status/500/rest/mods") + ")"},
      {closed, "mod list request failed: error sending request for url (" + closed +
                   "/rest/mods): Failed to connect to 127.0.0.1"},
      {url("/html"), "invalid mod list: expected value at line 1 column 1"},
      {web_api_base(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    // None of these waits for the limit: it only ends a request that never answers.
    auto fetched = fetch_mod_catalog(*client(), c.base, kCatalogTimeout * 6);
    if (c.error.empty()) {
      EXPECT_TRUE(fetched) << fetched.error();
      continue;
    }
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().starts_with(c.error)) << fetched.error();
  }

  // A body that stops after its first KiB: the limit ends the request while the body is read.
  // On a busy machine the headers may come after a short limit, so it doubles until they come
  // first, a bounded number of rounds.
  const std::string stalled = url("/stall-body/big");
  std::chrono::milliseconds limit(500);
  Result<std::vector<CatalogMod>> fetched = fail("not fetched");
  for (int round = 0; round < 8; ++round, limit *= 2) {
    fetched = fetch_mod_catalog(*client(), stalled, limit);
    if (fetched || !fetched.error().starts_with("mod list request failed: "))
      break;
  }
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(
      fetched.error().starts_with("invalid mod list: error reading response body for url (" +
                                  stalled + "/rest/mods): Operation timed out"))
      << fetched.error();
}

TEST_F(FetchModCatalogTest, TheCommandAnswersTheFilteredListAtAnyBusyStateOrRejectsUnchanged) {
  json versioned = entry("Versioned", "https://example.invalid/v.tar", "ABCDEF" + kHash.substr(6));
  versioned["version"] = "2";
  serve_catalog(json::array({entry("Cool Mod!", "https://example.invalid/cool.tar", kHash),
                             entry("Plain http", "http://example.invalid/p.tar", kHash), versioned})
                    .dump());
  managed<app::AppState>().busy->set(app::BusyState::kPatching);
  EXPECT_EQ(call("mod_catalog"),
            resolved(json::array({entry("Cool Mod!", "https://example.invalid/cool.tar", kHash),
                                  {{"name", "Versioned"},
                                   {"url", "https://example.invalid/v.tar"},
                                   {"sha256", "abcdef" + kHash.substr(6)},
                                   {"version", "2"}}})));
  serve_catalog("[{\"name\":\"x\"}]");
  EXPECT_EQ(call("mod_catalog"), rejected("invalid mod list: missing field `url`"));
  serve_catalog(R"([{"name":"x","name":"y","url":"https://a/x","sha256":")" + kHash + "\"}]");
  EXPECT_EQ(call("mod_catalog"), rejected("invalid mod list: duplicate field `name`"));
  EXPECT_TRUE(app->events().empty());
}

}  // namespace
}  // namespace qz::mods

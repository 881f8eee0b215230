#include "online/service_api.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "online/accounts.h"
#include "online/feature_flags.h"

namespace qz::online {
namespace {

const std::string kBase = "https://api.test:8443";

TEST(ServiceApiTest, OnlyTheExactPtrSelectsTheTestRealm) {
  struct Case {
    std::string realm;
    std::string trpc;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"ptr", "ptr-trpc", "ptr-rest"}, {"PTR", "trpc", "rest"},
      {"ptr ", "trpc", "rest"},        {"", "trpc", "rest"},
      {"public", "trpc", "rest"},      {" ptr", "trpc", "rest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("realm \"" + c.realm + "\"");
    EXPECT_EQ(trpc_prefix(c.realm), c.trpc);
    EXPECT_EQ(rest_prefix(c.realm), c.rest);
    EXPECT_EQ(trpc_url(kBase, c.realm, "chat.unread", std::nullopt),
              kBase + "/" + c.trpc + "/chat.unread");
  }
}

TEST(ServiceApiTest, AnInputIsAppendedEncodedAndAnEmptyOneStillGivesTheQuery) {
  EXPECT_EQ(trpc_url(kBase, "public", "arsenal.emblem", R"({"a": 1})"),
            kBase + "/trpc/arsenal.emblem?input=%7B%22a%22%3A%201%7D");
  EXPECT_EQ(trpc_url(kBase, "ptr", "arsenal.emblem", "Az09-._~"),
            kBase + "/ptr-trpc/arsenal.emblem?input=Az09-._~");
  EXPECT_EQ(trpc_url(kBase, "ptr", "arsenal.emblem", ""),
            kBase + "/ptr-trpc/arsenal.emblem?input=");
}

TEST(ServiceApiTest, TheEmblemInputIsCompactJsonWithTheNameEscaped) {
  EXPECT_EQ(emblem_input("Ada"), R"({"username":"Ada"})");
  EXPECT_EQ(emblem_input("a\"b\\c"), R"({"username":"a\"b\\c"})");
  EXPECT_EQ(emblem_input("\xC3\xA9 \x01"), "{\"username\":\"\xC3\xA9 \\u0001\"}");
  // The escaping backslash is encoded too.
  EXPECT_EQ(trpc_url(kBase, "public", "arsenal.emblem", emblem_input("a\"b")),
            kBase + "/trpc/arsenal.emblem?input=%7B%22username%22%3A%22a%5C%22b%22%7D");
}

TEST(ServiceApiTest, TheFeatureFlagAddressNamesTheEnvironmentAndEncodesItsValues) {
  const std::string head = kBase + "/rest/features/frontend?appName=DaziRUDA-launcher";
  EXPECT_EQ(feature_flags_url(kBase, "ptr", "s-1", std::nullopt),
            head + "&environment=ptr&sessionId=s-1");
  EXPECT_EQ(feature_flags_url(kBase, "Ptr", "", std::nullopt),
            head + "&environment=public&sessionId=");
  EXPECT_EQ(feature_flags_url(kBase, "", "", "u"),
            head + "&environment=public&sessionId=&userId=u");
  EXPECT_EQ(feature_flags_url(kBase, "public", "a+b/c d", "x+y/z w"),
            head + "&environment=public&sessionId=a%2Bb%2Fc%20d&userId=x%2By%2Fz%20w");
}

}  // namespace
}  // namespace qz::online

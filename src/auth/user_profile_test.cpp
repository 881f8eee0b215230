#include "auth/user_profile.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core_test_fixture.h"
#include "auth/auth_state.h"
#include "testing/temp_dir.h"

namespace qz::auth {
namespace {

using app::ChannelArg;
using app::LocalStore;

using nlohmann::json;

std::string read_profile(const std::string& text) {
  auto profile = qz::json::parse_as<UserProfile>(text);
  return profile ? "ok" : profile.error();
}

TEST(UserProfile, ReaderTexts) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"({"sub":"s"})", "ok"},
      {R"({"sub":"s","name":null,"username":"u","custom_data":[1],"other":true})", "ok"},
      {R"(["s",null,"u",{"x":1}])", "ok"},
      {R"(["s"])", "ok"},
      {"{}", "missing field `sub`"},
      {R"({"name":"n"})", "missing field `sub`"},
      {R"({"sub":"a","sub":"b"})", "duplicate field `sub`"},
      {"[]", "invalid length 0, expected struct UserProfile with 4 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct UserProfile"},
      {"null", "invalid type: null, expected struct UserProfile"},
      {R"({"sub":"s","name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"sub":7})", "invalid type: integer `7`, expected a string"},
      {R"({"sub":"s"} x)", "trailing characters at line 1 column 13"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_profile(c.text), c.expected) << c.text;
}

TEST(UserProfile, WrittenInFieldOrderWithNullsAndReadBackTheSame) {
  struct Case {
    UserProfile profile;
    std::string text;
  };
  const std::vector<Case> cases = {
      {UserProfile{.sub = "s", .name = std::nullopt, .username = std::nullopt, .custom_data = {}},
       R"({"sub":"s","name":null,"username":null,"custom_data":null})"},
      {UserProfile{.sub = "p-1",
                   .name = "Ñia \"N\"",
                   .username = "nia",
                   .custom_data = json{{"z", 1}, {"patcher", {{"channels", json::array()}}}}},
       R"({"sub":"p-1","name":"Ñia \"N\"","username":"nia",)"
       R"("custom_data":{"patcher":{"channels":[]},"z":1}})"},
      {UserProfile{.sub = "", .name = "", .username = "", .custom_data = json::array({false})},
       R"({"sub":"","name":"","username":"","custom_data":[false]})"},
  };
  for (const Case& c : cases) {
    const std::string text = serialize_user_profile(c.profile).dump();
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(qz::json::parse_as<UserProfile>(text), c.profile) << text;
  }
}

class ProfileTest : public ::testing::Test {
 protected:
  void store_profile(const std::string& text) {
    ASSERT_TRUE(
        store_put_sealed(store.auth, kv::bytes_of(app::kAuthProfileKey), kv::bytes_of(text)));
  }
  std::optional<std::vector<ChannelArg>> channels_of(const json& custom_data) {
    AuthState fresh;
    store_profile(json{{"sub", "s"}, {"custom_data", custom_data}}.dump());
    return profile_channels(fresh, store);
  }

  TempDir dir;
  LocalStore store = app::testing::open_store(dir.path());
  AuthState auth;
};

TEST_F(ProfileTest, NothingStoredGivesNoProfileAndNoList) {
  auto profile = load_user_profile(auth, store);
  ASSERT_TRUE(profile);
  EXPECT_FALSE(profile->has_value());
  EXPECT_FALSE(profile_channels(auth, store).has_value());
}

TEST_F(ProfileTest, AStoredProfileFillsTheCacheWhichLaterCallsUse) {
  store_profile(R"({"sub":"p-1","name":"Nia","username":null,"custom_data":{"a":1}})");
  auto profile = load_user_profile(auth, store);
  ASSERT_TRUE(profile && profile->has_value());
  const UserProfile expected{
      .sub = "p-1", .name = "Nia", .username = std::nullopt, .custom_data = json{{"a", 1}}};
  EXPECT_EQ(**profile, expected);
  EXPECT_EQ(auth.profile_cache.get(), expected);

  // The cache answers now, even with the stored copy gone.
  ASSERT_TRUE(store.auth.partition.remove(kv::bytes_of(app::kAuthProfileKey)));
  auto again = load_user_profile(auth, store);
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(**again, expected);
}

TEST_F(ProfileTest, AStoredTextThatIsNoProfileCountsAsNoneAndStaysStored) {
  for (const std::string text : {R"({"name":"no sub"})", R"({"sub":"s"} trailing)", "not json"}) {
    store_profile(text);
    for (int round = 0; round < 2; ++round) {
      auto profile = load_user_profile(auth, store);
      ASSERT_TRUE(profile) << text;
      EXPECT_FALSE(profile->has_value()) << text;
    }
    EXPECT_FALSE(auth.profile_cache.get().has_value());
    auto stored = store_get_sealed(store.auth, kv::bytes_of(app::kAuthProfileKey));
    ASSERT_TRUE(stored && stored->has_value());
    EXPECT_EQ(std::string((*stored)->begin(), (*stored)->end()), text);
  }
}

TEST_F(ProfileTest, AValueThatDoesNotOpenIsAnErrorAndNoList) {
  const std::string eleven = "12345678901";
  ASSERT_TRUE(store.auth.partition.put(kv::bytes_of(app::kAuthProfileKey), kv::bytes_of(eleven)));
  auto profile = load_user_profile(auth, store);
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error(), app::kTooShortText);
  EXPECT_FALSE(profile_channels(auth, store).has_value());
}

TEST_F(ProfileTest, ChannelListFromTheCustomData) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  auto pairs = [](const std::optional<std::vector<ChannelArg>>& channels) {
    Pairs out;
    for (const auto& c : channels.value()) {
      EXPECT_FALSE(c.noPatch || c.skipPatch || c.virtualize || c.sandbox);
      out.emplace_back(c.name, c.path);
    }
    return out;
  };
  const Pairs public_only = {{"Public", "manifest.qzc"}};
  for (const json& custom :
       {json(), json::object(), json{{"patcher", json::object()}}, json{{"patcher", "x"}},
        json{{"patcher", {{"channels", json::object()}}}}, json{{"patcher", {{"channels", "PTR"}}}},
        json::array({1}), json{{"Patcher", {{"channels", {{{"name", "A"}, {"path", "a"}}}}}}}}) {
    EXPECT_EQ(pairs(channels_of(custom)), public_only) << custom.dump();
  }

  const json entries = json::array({
      {{"name", " Test "}, {"path", " test/manifest.qzc "}},
      {{"name", "Public"}, {"path", "other/manifest.qzc"}},
      {{"name", "public"}, {"path", "p2/manifest.qzc"}},
      {{"name", "Other"}, {"path", "manifest.qzc"}},
      {{"name", "Spaced"}, {"path", " manifest.qzc "}},
      {{"name", 5}, {"path", "x"}},
      {{"path", "y"}},
      {{"name", "NoPath"}},
      {{"name", "  "}, {"path", "z"}},
      {{"name", "Empty path"}, {"path", "\u3000"}},
      "string",
      7,
      nullptr,
      {{"name", "Dup"}, {"path", "d"}},
      {{"name", "Dup"}, {"path", "d"}, {"sandbox", true}},
  });
  EXPECT_EQ(pairs(channels_of(json{{"patcher", {{"channels", entries}}}})),
            (Pairs{{"Public", "manifest.qzc"},
                   {"Test", "test/manifest.qzc"},
                   {"public", "p2/manifest.qzc"},
                   {"Dup", "d"},
                   {"Dup", "d"}}));
}

}  // namespace
}  // namespace qz::auth

/*
 * Feeds JSON texts to the readers of the sign-in and check answers and compares one string per
 * case: the parsed value in words, or "failure " and the reader's message. Each test is a table
 * run through `read`, which is handed a small printer for the type. Successes and failures can so
 * share a table, and a text that parses when it should not shows up as a plain mismatch.
 */
#include "auth/steam_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::auth {
namespace {

using nlohmann::json;

// What a reader made of a text: the value in words, or its failure text.
template <class T>
std::string read(const std::string& text, std::string (*words)(const T&)) {
  auto value = qz::json::parse_as<T>(text);
  return value ? words(*value) : "failure " + value.error();
}

std::string minted(const MintedToken& token) {
  return token.access_token + " " + std::to_string(token.expires_in);
}

// Resources print in name order, because the result holds them in a std::map; the order in the
// JSON text does not matter to the expected words.
std::string sign_in(const SteamAuthResult& result) {
  std::string words = "userinfo " + minted(result.userinfo);
  for (const auto& [name, token] : result.resources)
    words += ", " + name + " " + minted(token);
  return words;
}

// Prints through the serializer, so each check case covers reading an answer and writing it again.
std::string check(const SteamCheckApiResponse& answer) {
  return serialize_steam_check(answer).dump();
}

TEST(SteamServiceAnswers, SignInAnswers) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The lifetimes probe both ends of u64: 0 and 18446744073709551615 (2^64 - 1) are read, while
  // one more no longer fits an integer and is refused as a floating point number, as is 1.0
  // although it is whole. For `{}` the first missing field in field order is the one reported. In
  // the case with "g":7 the first value is no token at all, yet the later entry replaces it
  // without a failure.
  const std::vector<Case> cases = {
      {R"({"userinfo":{"access_token":"u","expires_in":60},"resources":{}})", "userinfo u 60"},
      {R"({"resources":{"g":{"access_token":"t","expires_in":0,"scope":"x"}},"more":1,)"
       R"("userinfo":{"expires_in":18446744073709551615,"access_token":"u"}})",
       "userinfo u 18446744073709551615, g t 0"},
      // Arrays in field order, for the answer and for its tokens.
      {R"([["u",5],{"g":["t",6]}])", "userinfo u 5, g t 6"},
      // A resource given twice keeps its later token, even when the first is none.
      {R"({"userinfo":["u",1],"resources":{"g":["t1",1],"g":["t2",2]}})", "userinfo u 1, g t2 2"},
      {R"({"userinfo":["u",1],"resources":{"g":7,"g":["t2",2]}})", "userinfo u 1, g t2 2"},
      {"{}", "failure missing field `userinfo`"},
      {R"({"userinfo":["u",1]})", "failure missing field `resources`"},
      {R"({"userinfo":["u",1],"resources":{},"userinfo":["v",2]})",
       "failure duplicate field `userinfo`"},
      {R"({"userinfo":{"access_token":"u","access_token":"v","expires_in":1},"resources":{}})",
       "failure duplicate field `access_token`"},
      {R"({"userinfo":{"access_token":"u"},"resources":{}})", "failure missing field `expires_in`"},
      {R"({"userinfo":["u",-1],"resources":{}})",
       "failure invalid value: integer `-1`, expected u64"},
      {R"({"userinfo":["u",1.5],"resources":{}})",
       "failure invalid type: floating point `1.5`, expected u64"},
      {R"({"userinfo":["u",1.0],"resources":{}})",
       "failure invalid type: floating point `1.0`, expected u64"},
      {R"({"userinfo":["u",18446744073709551616],"resources":{}})",
       "failure invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"userinfo":["u",1],"resources":[]})", "failure invalid type: sequence, expected a map"},
      {R"({"userinfo":[],"resources":{}})",
       "failure invalid length 0, expected struct MintedToken with 2 elements"},
      {R"(null)", "failure invalid type: null, expected struct SteamAuthResult"},
  };
  // The rows have no names, so a mismatch prints the JSON text to tell which one failed.
  for (const Case& c : cases)
    EXPECT_EQ(read<SteamAuthResult>(c.text, sign_in), c.expected) << c.text;
}

TEST(SteamServiceAnswers, CheckAnswersAreWrittenWithBothKeys) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // An absent name, a null one and a one-element array all come out as null, since only `exists`
  // is required. That is also why `[false]` is read but `[]` is refused; a third element is one
  // too many.
  const std::vector<Case> cases = {
      {R"({"exists":false})", R"({"exists":false,"steam_name":null})"},
      {R"([false])", R"({"exists":false,"steam_name":null})"},
      {R"({"steam_name":null,"exists":true})", R"({"exists":true,"steam_name":null})"},
      {R"([true,"Ada"])", R"({"exists":true,"steam_name":"Ada"})"},
      {R"({"exists":true,"steam_name":"Ada","id":9})", R"({"exists":true,"steam_name":"Ada"})"},
      {R"({"steam_name":"Ada"})", "failure missing field `exists`"},
      {R"({"exists":true,"exists":false})", "failure duplicate field `exists`"},
      {R"([])", "failure invalid length 0, expected struct SteamCheckApiResponse with 2 elements"},
      {R"([true,"Ada",1])", "failure invalid length 3, expected fewer elements in array"},
      {R"({"exists":"yes"})", "failure invalid type: string \"yes\", expected a boolean"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read<SteamCheckApiResponse>(c.text, check), c.expected) << c.text;
}

}  // namespace
}  // namespace qz::auth

/*
 * Checks the stored text of a pending sign-in: the exact bytes written, the round trip, and which
 * texts the reader accepts or refuses.
 */
#include "auth/signin_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::auth {
namespace {

TEST(SignInSessionJson, WritesTheThreeKeysInOrderAndReadsThemBack) {
  // The quote inside the state shows that values are escaped on writing and restored on reading.
  const SignInSession session{"daziruda://callback", "st\"ate", "verifier"};
  const std::string text = write_signin_session(session);
  EXPECT_EQ(
      text,
      R"({"redirect_uri":"daziruda://callback","state":"st\"ate","code_verifier":"verifier"})");
  auto back = read_signin_session(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, session);
}

TEST(SignInSessionJson, ReadsStrictly) {
  struct Case {
    std::string text;
    std::string result;  // the state read, or the failure text
  };
  // Member order, unknown members and white space around the object do not matter. A missing,
  // repeated or null member is refused. In the trailing characters case the object takes 52
  // columns, so the second one starts at column 53.
  const std::vector<Case> cases = {
      {R"( {"code_verifier":"v","x":[1],"state":"s","redirect_uri":"r"} )", "s"},
      {R"({"redirect_uri":"r","state":"s"})", "missing field `code_verifier`"},
      {R"({"redirect_uri":"r","state":"s","state":"t","code_verifier":"v"})",
       "duplicate field `state`"},
      {R"({"redirect_uri":"r","state":null,"code_verifier":"v"})",
       "invalid type: null, expected a string"},
      {R"({"redirect_uri":"r","state":"s","code_verifier":"v"}{})",
       "trailing characters at line 1 column 53"},
      {R"("daziruda://callback")",
       "invalid type: string \"daziruda://callback\", expected struct SignInSession"},
  };
  for (const Case& c : cases) {
    auto read = read_signin_session(c.text);
    // One string stands for either outcome, so a read that wrongly succeeds shows its state in
    // place of the expected failure text.
    EXPECT_EQ(read ? read->state : read.error(), c.result) << c.text;
  }
}

}  // namespace
}  // namespace qz::auth

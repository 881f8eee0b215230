#include "gamefiles/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace qz::gamefiles {
namespace {

TEST(OsError, CarriesTheSystemMessageAndCode) {
  EXPECT_EQ(OsError::from_code(ENOENT),
            (OsError{ENOENT, "No such file or directory (os error 2)"}));
  EXPECT_EQ(OsError::from_code(225).text, "Unknown error 225 (os error 225)");
  EXPECT_EQ(OsError::without_code("not a regular file"),
            (OsError{std::nullopt, "not a regular file"}));
}

TEST(OsError, ClassifiesReplaceErrors) {
  struct Case {
    OsError error;
    ReplaceErrorClass expected;
  };
  const Case cases[] = {
      {OsError::from_code(225), ReplaceErrorClass::kAntivirus},
      {OsError::from_code(226), ReplaceErrorClass::kAntivirus},
      {OsError::from_code(1260), ReplaceErrorClass::kPolicy},
      {OsError::from_code(4551), ReplaceErrorClass::kPolicy},
      {OsError::from_code(4556), ReplaceErrorClass::kPolicy},
      {OsError::from_code(4557), ReplaceErrorClass::kPolicy},
      {OsError::from_code(4558), ReplaceErrorClass::kPolicy},
      {OsError::from_code(4559), ReplaceErrorClass::kPolicy},
      // Neighbours of the listed codes, ordinary errors and errors without a code.
      {OsError::from_code(224), ReplaceErrorClass::kOrdinary},
      {OsError::from_code(227), ReplaceErrorClass::kOrdinary},
      {OsError::from_code(4552), ReplaceErrorClass::kOrdinary},
      {OsError::from_code(4555), ReplaceErrorClass::kOrdinary},
      {OsError::from_code(4560), ReplaceErrorClass::kOrdinary},
      {OsError::from_code(0), ReplaceErrorClass::kOrdinary},
      {OsError::from_code(EACCES), ReplaceErrorClass::kOrdinary},
      {OsError::without_code("not a regular file"), ReplaceErrorClass::kOrdinary},
  };
  for (const Case& c : cases)
    EXPECT_EQ(classify_replace_error(c.error), c.expected) << c.error.text;
}

}  // namespace
}  // namespace qz::gamefiles

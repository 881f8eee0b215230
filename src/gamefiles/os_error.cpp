#include "gamefiles/os_error.h"

#include "base/errno_text.h"

namespace qz::gamefiles {

OsError OsError::from_code(int code) {
  return OsError{code, os_error_text(code)};
}

OsError OsError::without_code(std::string text) {
  return OsError{std::nullopt, std::move(text)};
}

ReplaceErrorClass classify_replace_error(const OsError& error) {
  if (!error.code)
    return ReplaceErrorClass::kOrdinary;
  switch (*error.code) {
    case 225:
    case 226:
      return ReplaceErrorClass::kAntivirus;
    case 1260:
    case 4551:
    case 4556:
    case 4557:
    case 4558:
    case 4559:
      return ReplaceErrorClass::kPolicy;
    default:
      return ReplaceErrorClass::kOrdinary;
  }
}

}  // namespace qz::gamefiles

#include "gamefiles/os_error.h"

#include <fmt/format.h>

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

std::string blocked_file_message(ReplaceErrorClass error_class,
                                 std::string_view name,
                                 const std::filesystem::path& folder) {
  if (error_class == ReplaceErrorClass::kAntivirus)
    return fmt::format(
        "Windows Security or your antivirus is blocking {}. This is usually a false positive. Add "
        "an exclusion for the whole folder \"{}\" (not just a subfolder, the game keeps files in "
        "more than one place inside it), then press Play again.",
        name, folder.string());
  return fmt::format(
      "Windows blocked {} through Smart App Control or an application control policy. To play, "
      "turn off Smart App Control in Windows Security > App & browser control > Smart App "
      "Control, then press Play again.",
      name);
}

}  // namespace qz::gamefiles

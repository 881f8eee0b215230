// Failures of operations on game files as the player sees them: the operating system's message
// with its code, "{} (os error {})", and the sorting of codes into the three classes that the
// messages about blocked or unreplaceable files tell apart.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qz::gamefiles {

// A failed file operation. `code` is the operating system's error code when there is one; then
// `text` is "{message} (os error {code})", e.g. "No such file or directory (os error 2)".
// Failures of our own (a refused path, a file that is not a regular one) carry no code.
struct OsError {
  std::optional<int> code;
  std::string text;

  static OsError from_code(int code);
  static OsError without_code(std::string text);

  bool operator==(const OsError&) const = default;
};

template <typename T>
using OsResult = std::expected<T, OsError>;

// What an error says about a file the launcher could not write, read or replace.
enum class ReplaceErrorClass : uint8_t {
  kAntivirus = 0,  // 225, 226: refused or removed as infected
  kPolicy = 1,     // 1260, 4551, 4556 to 4559: blocked by an application-control policy
  kOrdinary = 2,   // any other code, or no code at all
};

// The codes are Windows error codes. Linux never yields them; tests reach the first two classes
// through the file layer's fault hook (root_dir_testing.h).
ReplaceErrorClass classify_replace_error(const OsError& error);

// The text for a file the system blocked: the antivirus text (class kAntivirus) naming `name` and
// the folder to exclude, `folder`; otherwise the application-control text, which names no folder.
// The patch run names the folder that holds every game directory and the vault; the launch, the
// game directory's parent.
std::string blocked_file_message(ReplaceErrorClass error_class,
                                 std::string_view name,
                                 const std::filesystem::path& folder);

}  // namespace qz::gamefiles

// The operating system's description of an errno value, for error texts.
#pragma once

#include <string>

namespace qz {

// For example "No such file or directory". Thread-safe (unlike strerror).
std::string errno_text(int err);

// The system's message with its code, for failures the player sees as they are:
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace qz

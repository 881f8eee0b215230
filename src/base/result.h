// Result<T>: a value or the text of what went wrong.
// Failures travel as text in their exact wording; a message names the step and carries the cause.
#pragma once

#include <expected>
#include <string>

namespace qz {

template <typename T>
using Result = std::expected<T, std::string>;

// The failure side of a Result, for `return fail("...")`.
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace qz

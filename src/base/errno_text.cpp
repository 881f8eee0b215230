#include "base/errno_text.h"

#include <fmt/format.h>

#include <system_error>

namespace qz {

std::string errno_text(int err) {
  return std::system_category().message(err);
}

std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", errno_text(err), err);
}

}  // namespace qz

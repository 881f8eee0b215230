#include "base/errno_text.h"

#include <system_error>

namespace qz {

std::string errno_text(int err) {
  return std::system_category().message(err);
}

}  // namespace qz

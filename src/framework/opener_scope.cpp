#include "framework/opener_scope.h"

#include <algorithm>

#include "base/glob.h"

namespace qz::framework {

bool url_in_scope(std::string_view url, const std::vector<std::string>& allow) {
  return std::ranges::any_of(allow, [&](const std::string& p) { return glob_match(p, url); });
}

}  // namespace qz::framework

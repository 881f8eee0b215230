/*
 * Compares against explicit ASCII ranges, so the answer does not depend on the locale and
 * non-ASCII bytes are refused.
 */
#include "framework/names.h"

#include <algorithm>

namespace qz::framework {

bool is_valid_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

}  // namespace qz::framework

// The NULL-terminated char* array that exec and posix_spawn take for an argument vector or an
// environment, built over strings that must outlive it.
#pragma once

#include <string>
#include <vector>

namespace qz::platform {

inline std::vector<char*> c_array(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings)
    out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace qz::platform

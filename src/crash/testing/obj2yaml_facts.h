// For tests: what LLVM's obj2yaml-14 prints of a minidump, as far as the crash tests compare it
// with our own readings.
#pragma once

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "crash/dump_bytes.h"
#include "crash/testing/dump_builder.h"

namespace qz::crash::testing {

inline Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

inline uint32_t le32(const Bytes& bytes, size_t offset) {
  return read_le<uint32_t>(bytes, offset);
}

// What obj2yaml-14 prints of a dump, as far as the tests compare it.
struct Facts {
  std::vector<uint32_t> thread_ids;
  std::vector<uint32_t> thread_context_flags;  // the uint32 at 48 of each thread's context
  std::vector<std::string> module_names;
  std::optional<uint32_t> exception_thread;
  std::optional<uint32_t> exception_code;
  std::optional<uint32_t> exception_context_flags;
  std::optional<uint32_t> process_id;
};

// The value after "Key:" on a line of obj2yaml's output, its YAML quotes removed.
inline std::string value_of(const std::string& line) {
  std::string value = line.substr(line.find(':') + 1);
  value.erase(0, value.find_first_not_of(' '));
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    value = value.substr(1, value.size() - 2);
    for (size_t at = value.find("''"); at != std::string::npos; at = value.find("''", at + 1))
      value.erase(at, 1);
  }
  return value;
}

inline Facts facts_of(const std::string& yaml) {
  Facts facts;
  std::istringstream lines(yaml);
  std::string stream;
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    const size_t first = line.find_first_not_of(" -");
    if (colon == std::string::npos || first >= colon)
      continue;
    const std::string trimmed = line.substr(first, colon + 1 - first);
    if (line.starts_with("  - Type:")) {
      stream = value_of(line);
    } else if (stream == "ThreadList" && trimmed == "Thread Id:") {
      facts.thread_ids.push_back(static_cast<uint32_t>(std::stoul(value_of(line), nullptr, 16)));
    } else if (stream == "ThreadList" && trimmed == "Context:") {
      facts.thread_context_flags.push_back(le32(from_hex(value_of(line)), 48));
    } else if (stream == "ModuleList" && trimmed == "Module Name:") {
      facts.module_names.push_back(value_of(line));
    } else if (stream == "Exception" && trimmed == "Thread ID:") {
      facts.exception_thread = static_cast<uint32_t>(std::stoul(value_of(line), nullptr, 16));
    } else if (stream == "Exception" && trimmed == "Exception Code:") {
      facts.exception_code = static_cast<uint32_t>(std::stoul(value_of(line), nullptr, 16));
    } else if (stream == "Exception" && trimmed == "Thread Context:") {
      facts.exception_context_flags = le32(from_hex(value_of(line)), 48);
    } else if (stream == "MiscInfo" && trimmed == "Content:") {
      const Bytes misc = from_hex(value_of(line));
      if (misc.size() >= 12 && (le32(misc, 4) & 1) != 0)
        facts.process_id = le32(misc, 8);
    }
  }
  return facts;
}

}  // namespace qz::crash::testing

// The shim log's reading side on any bytes: the splitter fed in pieces of any size, every line
// parsed into the ring. Every line it gives must be valid UTF-8 and non-empty,
// and the same bytes fed whole must give the same lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "launch/shim_log_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::launch;
  if (size == 0)
    return 0;
  // The first byte sets the piece size (1 to 256).
  const size_t piece = size_t{data[0]} + 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<std::string> lines;
  ShimLogSplitter pieces;
  for (size_t at = 0; at < input.size(); at += piece)
    pieces.feed(input.substr(at, piece), [&](std::string_view line) { lines.emplace_back(line); });
  std::vector<std::string> whole_lines;
  ShimLogSplitter whole;
  whole.feed(input, [&](std::string_view line) { whole_lines.emplace_back(line); });
  if (whole_lines != lines)
    std::abort();
  for (const std::string& line : lines) {
    if (line.empty() || !qz::utf8::validate(line))
      std::abort();
  }
  ShimLog log;
  append_shim_log_lines(log, lines);
  if (log.lines.size() != lines.size())
    std::abort();
  // Each kept line holds the parsed fields of its text.
  for (size_t i = 0; i < lines.size(); ++i) {
    const LogLine kept = log.lines[i];
    const LogLine parsed = parse_shim_log_line(lines[i]);
    if (kept.seq != i || kept.pid != parsed.pid || kept.time != parsed.time ||
        kept.level != parsed.level || kept.loc != parsed.loc || kept.msg != parsed.msg)
      std::abort();
  }
  return 0;
}

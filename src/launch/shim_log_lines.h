// The game shim's log, line by line: splitting the bytes the tail reads into finished lines,
// parsing a line into a `LogLine` and keeping the parsed lines in the shared ring within its
// bounds.
//
// A line is a 12-byte time stamp, the writing process's id in square brackets, a level word, a
// location word and the message, separated by runs of white space. A line that does not start
// that way is kept whole as its message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "launch/log_state.h"

namespace qz::launch {

// The ring keeps at most this many lines and this much text (the bytes of time, level, loc and
// message together); the oldest lines go first.
inline constexpr size_t kShimLogMaxLines = 200'000;
inline constexpr size_t kShimLogMaxText = size_t{64} << 20;
// An unfinished line longer than this becomes a line of its own.
inline constexpr size_t kShimLogMaxLine = size_t{1} << 20;

// `line` (valid UTF-8, without its line end) parsed; seq stays 0.
LogLine parse_shim_log_line(std::string_view line);

// Cuts the bytes read from the log into finished lines, keeping an unfinished last line until
// its newline arrives (or until it outgrows kShimLogMaxLine).
class ShimLogSplitter {
 public:
  // The finished lines that `appended` completes, as valid UTF-8 (bad bytes become U+FFFD), "\r"
  // before "\n" removed, empty lines left out.
  std::vector<std::string> feed(std::string_view appended);
  // Forgets the unfinished line (the log was truncated or replaced).
  void reset() { pending_.clear(); }

 private:
  std::string pending_;
};

// Parses `lines` and appends them to `log` with the next sequence numbers, then drops the oldest
// lines beyond the ring's bounds.
void append_shim_log_lines(ShimLog& log, const std::vector<std::string>& lines);

// The sequence number of the oldest line kept.
inline uint64_t first_seq(const ShimLog& log) {
  return log.next_seq - log.lines.size();
}

}  // namespace qz::launch

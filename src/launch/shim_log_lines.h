// The game shim's log, line by line: splitting the bytes the tail reads into finished lines,
// parsing a line into a `LogLine` and keeping the parsed lines in the shared ring within its
// bounds.
//
// A line is a 12-byte time stamp, the writing process's id in square brackets, a level word, a
// location word and the message, separated by runs of white space. A line that does not start
// that way is kept whole as its message.
#pragma once

#include <cstddef>
#include <functional>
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

// `line` (valid UTF-8, without its line end) parsed in place: the texts point into `line`; seq
// stays 0.
LogLine parse_shim_log_line(std::string_view line);

// Cuts the bytes read from the log into finished lines, keeping an unfinished last line until
// its newline arrives (or until it outgrows kShimLogMaxLine).
class ShimLogSplitter {
 public:
  // Hands `on_line` each finished line that `appended` completes, in order, as valid UTF-8 (bad
  // bytes become U+FFFD), "\r" before "\n" removed, empty lines left out. A line points into
  // `appended` or into the splitter, valid for the call only.
  void feed(std::string_view appended, const std::function<void(std::string_view)>& on_line);
  // Forgets the unfinished line (the log was truncated or replaced).
  void reset() { pending_.clear(); }

 private:
  void finish(std::string_view line, const std::function<void(std::string_view)>& on_line);

  std::string pending_;
  std::string repaired_;  // a finished line with its bad bytes replaced
};

// Parses `line` and appends it to `log` with the next sequence number, then drops the oldest
// lines beyond the ring's bounds.
void append_shim_log_line(ShimLog& log, std::string_view line);

// The same for each of `lines` in turn.
void append_shim_log_lines(ShimLog& log, const std::vector<std::string>& lines);

// The sequence number of the oldest line kept.
inline uint64_t first_seq(const ShimLog& log) {
  return log.next_seq - log.lines.size();
}

}  // namespace qz::launch

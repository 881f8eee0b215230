/*
 * Takes log bytes to numbered lines in the ring. `feed` cuts the bytes at newlines and passes each
 * line through `finish`, which cleans it and hands it to the callback; the append functions then
 * parse, number and store lines and trim the ring. Parsing copies nothing, so a parsed line is
 * valid only while its text lives.
 */
#include "launch/shim_log_lines.h"

#include <charconv>
#include <cstdint>

#include "base/utf8.h"

namespace qz::launch {

namespace {

// ASCII white space only: the bytes of a multi-byte UTF-8 character never match, so a word is not
// cut inside one.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view skip_space(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_space(text[i]))
    ++i;
  return text.substr(i);
}

// The next word of `rest` (leading white space skipped); `rest` keeps what follows it.
std::string_view next_word(std::string_view& rest) {
  rest = skip_space(rest);
  size_t end = 0;
  while (end < rest.size() && !is_space(rest[end]))
    ++end;
  std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

// "[1234]" or "[+1234]" as a 32-bit number.
bool read_pid(std::string_view word, uint32_t& pid) {
  // The shortest form is "[1]", so `digits` below has a first character to look at.
  if (word.size() < 3 || word.front() != '[' || word.back() != ']')
    return false;
  std::string_view digits = word.substr(1, word.size() - 2);
  if (digits.front() == '+')
    digits.remove_prefix(1);
  // "[+]" has nothing left after its sign, and a second sign, as in "[+-1]", is refused here.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9')
    return false;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, pid);
  // 4294967296 fails with an out-of-range error, and "1x" stops before the end.
  return ec == std::errc() && ptr == end;
}

}  // namespace

LogLine parse_shim_log_line(std::string_view line) {
  std::string_view rest = line;
  std::string_view time = next_word(rest);
  std::string_view pid_word = next_word(rest);
  std::string_view level = next_word(rest);
  uint32_t pid = 0;
  // Only the length of the time is checked, not its digits. Location and message may be missing.
  if (time.size() != 12 || !read_pid(pid_word, pid) || level.empty()) {
    LogLine plain;
    plain.msg = line;
    return plain;
  }
  std::string_view loc = next_word(rest);
  // Only leading space is skipped; space inside or after the message stays.
  return LogLine{.time = time, .pid = pid, .level = level, .loc = loc, .msg = skip_space(rest)};
}

void ShimLogSplitter::finish(std::string_view line,
                             const std::function<void(std::string_view)>& on_line) {
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  if (line.empty())
    return;
  if (utf8::validate(line)) {
    on_line(line);
    return;
  }
  // Held in a member so that the view outlives this statement; the next bad line overwrites it.
  repaired_ = utf8::to_valid_lossy(line);
  on_line(repaired_);
}

void ShimLogSplitter::feed(std::string_view appended,
                           const std::function<void(std::string_view)>& on_line) {
  while (!appended.empty()) {
    size_t newline = appended.find('\n');
    std::string_view piece = appended.substr(0, newline);
    // An unfinished line is cut where it outgrows the bound.
    size_t room = kShimLogMaxLine - pending_.size();
    // `pending_` is emptied whenever it reaches the bound, so `room` is at least 1 and each cut
    // makes progress. A line of exactly the bound is cut here too, and its newline then ends an
    // empty line, which is left out.
    if (piece.size() >= room) {
      pending_.append(piece.substr(0, room));
      finish(pending_, on_line);
      pending_.clear();
      appended.remove_prefix(room);
      continue;
    }
    if (newline == std::string_view::npos) {
      pending_.append(piece);
      break;
    }
    // A line that lies whole in `appended` is passed on without a copy.
    if (pending_.empty()) {
      finish(piece, on_line);
    } else {
      pending_.append(piece);
      finish(pending_, on_line);
      pending_.clear();
    }
    appended.remove_prefix(newline + 1);
  }
}

void append_shim_log_line(ShimLog& log, std::string_view text) {
  LogLine line = parse_shim_log_line(text);
  // Numbers have no holes and lines leave only from the front, which is what lets `first_seq`
  // subtract the size.
  line.seq = log.next_seq++;
  log.lines.push_back(line);
  while (!log.lines.empty() &&
         (log.lines.size() > kShimLogMaxLines || log.lines.text_bytes() > kShimLogMaxText))
    log.lines.pop_front();
}

void append_shim_log_lines(ShimLog& log, const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    append_shim_log_line(log, line);
}

}  // namespace qz::launch

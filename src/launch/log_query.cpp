/*
 * Answers a cursor query by appending JSON pieces straight into the answer's string, so no JSON
 * tree is built for what can be thousands of lines. The cursor is first turned into an offset into
 * the ring, then the header members and the lines are written in one forward pass. The registered
 * command does all of this inside the log's lock, so offset, count and lines describe the same
 * moment.
 */
#include "launch/log_query.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "base/json_string.h"
#include "base/utf8.h"
#include "launch/shim_log_lines.h"

namespace qz::launch {

namespace {

// Appends JSON pieces to one text.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void raw(std::string_view text) { out_.append(text); }
  void string(std::string_view text) {
    json::write_string(text, [this](std::string_view piece) { out_.append(piece); });
  }
  void number(uint64_t value) {
    // Twenty digits hold the largest uint64_t, 18446744073709551615, so the conversion cannot run
    // out of room.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
  }

 private:
  std::string& out_;
};

}  // namespace

framework::JsonText log_since(const ShimLog& log, uint64_t session, uint64_t cursor) {
  // Sequence numbers count within one session, so a cursor from another session restarts at 0.
  const uint64_t from = session == log.session ? cursor : 0;
  const uint64_t first = first_seq(log);
  const uint64_t start = std::max(from, first);
  // The max above keeps `start` at or after `first`, so this cannot wrap.
  const uint64_t offset = start - first;
  // A cursor at or past the end must be caught before `size - offset`, which would wrap.
  const uint64_t count = offset >= log.lines.size()
                             ? 0
                             : std::min<uint64_t>(log.lines.size() - offset, kLogSinceMaxLines);
  framework::JsonText answer;
  Writer out(answer.text);
  out.raw("{\"session\":");
  out.number(log.session);
  out.raw(",\"game_pid\":");
  out.number(log.game_pid);
  out.raw(log.running ? ",\"running\":true,\"source\":" : ",\"running\":false,\"source\":");
  out.string(utf8::to_valid_lossy(log.source));
  out.raw(",\"next\":");
  out.number(start + count);
  // A cursor of 0 has seen nothing, so lines dropped before it are no gap.
  out.raw(from != 0 && from < first ? ",\"gap\":true,\"lines\":[" : ",\"gap\":false,\"lines\":[");
  for (uint64_t i = offset; i < offset + count; ++i) {
    const LogLine line = log.lines[i];
    out.raw(i == offset ? "{\"seq\":" : ",{\"seq\":");
    out.number(line.seq);
    out.raw(",\"time\":");
    out.string(line.time);
    out.raw(",\"pid\":");
    out.number(line.pid);
    out.raw(",\"level\":");
    out.string(line.level);
    out.raw(",\"loc\":");
    out.string(line.loc);
    out.raw(",\"msg\":");
    out.string(line.msg);
    out.raw("}");
  }
  out.raw("]}");
  return answer;
}

void register_log_commands(app::CommandTable& table) {
  table.set(
      app::cmd::log_since,
      [](LogState& state, uint64_t session, uint64_t cursor) -> Result<framework::CommandAnswer> {
        return state.log->with([&](const ShimLog& log) { return log_since(log, session, cursor); });
      });
}

}  // namespace qz::launch

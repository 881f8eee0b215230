#include "launch/log_query.h"

#include <algorithm>

#include "base/utf8.h"
#include "launch/shim_log_lines.h"

namespace qz::launch {

using framework::AnswerJson;

AnswerJson log_since(const ShimLog& log, uint64_t session, uint64_t cursor) {
  const uint64_t from = session == log.session ? cursor : 0;
  const uint64_t first = first_seq(log);
  const uint64_t start = std::max(from, first);
  const uint64_t offset = start - first;
  const uint64_t count = offset >= log.lines.size()
                             ? 0
                             : std::min<uint64_t>(log.lines.size() - offset, kLogSinceMaxLines);
  AnswerJson lines = AnswerJson::array();
  lines.get_ref<AnswerJson::array_t&>().reserve(count);
  for (uint64_t i = offset; i < offset + count; ++i) {
    const LogLine line = log.lines[i];
    AnswerJson item = AnswerJson::object();
    item["seq"] = line.seq;
    item["time"] = line.time;
    item["pid"] = line.pid;
    item["level"] = line.level;
    item["loc"] = line.loc;
    item["msg"] = line.msg;
    lines.push_back(std::move(item));
  }
  AnswerJson out = AnswerJson::object();
  out["session"] = log.session;
  out["game_pid"] = log.game_pid;
  out["running"] = log.running;
  out["source"] = utf8::to_valid_lossy(log.source);
  out["next"] = start + count;
  out["gap"] = from != 0 && from < first;
  out["lines"] = std::move(lines);
  return out;
}

void register_log_commands(app::CommandTable& table) {
  table.set(
      app::cmd::log_since,
      [](LogState& state, uint64_t session, uint64_t cursor) -> Result<AnswerJson> {
        return state.log->with([&](const ShimLog& log) { return log_since(log, session, cursor); });
      });
}

}  // namespace qz::launch

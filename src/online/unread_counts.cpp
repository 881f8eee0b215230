#include "online/unread_counts.h"

namespace qz::online {

void UnreadCounts::store(const SummaryCounts& counts) {
  lobby.store(counts.lobby);
  guild.store(counts.guild);
  pm.store(counts.pm);
}

void UnreadCounts::clear() {
  store(SummaryCounts{});
}

void emit_chat_unread(framework::AppHandle& app, const UnreadCounts& counts) {
  framework::AnswerJson payload = framework::AnswerJson::object();
  payload["lobby"] = counts.lobby.load();
  payload["guild"] = counts.guild.load();
  payload["pm"] = counts.pm.load();
  app.emit(kChatUnread, std::move(payload));
}

}  // namespace qz::online

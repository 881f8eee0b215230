/*
 * Keeps listeners in a map and delivers in two steps: the ids are fixed when an event is sent, and
 * each is looked up again just before its handler runs.
 */
#include "framework/backend_listeners.h"

namespace qz::framework {

ListenerId BackendListeners::add(std::string event, EventHandler handler) {
  std::lock_guard lock(mu_);
  // Ids only grow, so the map's order is the order of adding.
  ListenerId id = next_++;
  listeners_.emplace(id, std::pair{std::move(event), std::move(handler)});
  return id;
}

void BackendListeners::remove(ListenerId id) {
  std::lock_guard lock(mu_);
  listeners_.erase(id);
}

std::vector<ListenerId> BackendListeners::listening(std::string_view event) const {
  std::lock_guard lock(mu_);
  std::vector<ListenerId> ids;
  for (const auto& [id, listener] : listeners_) {
    if (listener.first == event)
      ids.push_back(id);
  }
  return ids;
}

void BackendListeners::deliver(const std::vector<ListenerId>& ids,
                               std::string_view event,
                               const nlohmann::json& payload) const {
  for (ListenerId id : ids) {
    EventHandler handler;
    {
      std::lock_guard lock(mu_);
      auto it = listeners_.find(id);
      if (it == listeners_.end())
        continue;
      // Copied so that the call runs unlocked: a handler that adds or removes listeners would
      // otherwise deadlock on mu_, and one that removes itself stays alive while it runs.
      handler = it->second.second;
    }
    handler(event, payload);
  }
}

}  // namespace qz::framework

// The backend's event listeners, kept by every application (the WebKitGTK one and the test one):
// handlers by event name under the ids `AppHandle::listen` gives. An event reaches the listeners
// that were registered when it was sent and are still registered when it is delivered.
//
// Threads: every member may be called from any thread; handlers are called without the lock,
// on the thread that delivers (the main thread in the applications).
#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app_handle.h"

namespace qz::framework {

class BackendListeners {
 public:
  ListenerId add(std::string event, EventHandler handler);
  void remove(ListenerId id);

  // When an event is sent: the ids of its listeners, in the order they were added.
  std::vector<ListenerId> listening(std::string_view event) const;
  // When it is delivered: calls the handler of each of `ids` still registered, in order.
  void deliver(const std::vector<ListenerId>& ids,
               std::string_view event,
               const nlohmann::json& payload) const;

 private:
  mutable std::mutex mu_;
  std::map<ListenerId, std::pair<std::string, EventHandler>> listeners_;
  ListenerId next_ = 1;
};

}  // namespace qz::framework

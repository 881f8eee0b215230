/*
 * Keeps the listeners in one vector in the order added and answers by scanning it. Window,
 * document and id together identify a listener; the event is not part of that identity.
 */
#include "framework/page_listeners.h"

#include <fmt/format.h>

#include <algorithm>

namespace qz::framework {

Result<void> PageListeners::add(PageListener listener) {
  for (const auto& l : listeners_) {
    // A second event under the same id is therefore refused, while another document may reuse the
    // id.
    if (l.window == listener.window && l.document == listener.document && l.id == listener.id) {
      return fail(fmt::format("listener {} is already registered", listener.id));
    }
  }
  listeners_.push_back(std::move(listener));
  return {};
}

void PageListeners::remove(std::string_view window, std::string_view document, uint64_t id) {
  // Removing a listener that is not there changes nothing.
  std::erase_if(listeners_, [&](const PageListener& l) {
    return l.window == window && l.document == document && l.id == id;
  });
}

void PageListeners::drop_window(std::string_view window) {
  std::erase_if(listeners_, [&](const PageListener& l) { return l.window == window; });
}

void PageListeners::keep_only_document(std::string_view window, std::string_view document) {
  std::erase_if(listeners_, [&](const PageListener& l) {
    return l.window == window && l.document != document;
  });
}

std::vector<PageListener> PageListeners::listening(std::string_view event,
                                                   std::optional<std::string_view> window) const {
  // Filled with copies, so the caller may add or remove listeners while walking the result.
  std::vector<PageListener> out;
  for (const auto& l : listeners_) {
    if (l.event == event && (!window || l.window == *window))
      out.push_back(l);
  }
  return out;
}

}  // namespace qz::framework

// The event listeners of the pages: which document of which window listens to which event under
// which listener id. Listener ids are the page's own, unique within its document. Owned by the
// main thread; no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qz::framework {

struct PageListener {
  std::string window;
  std::string document;  // the page load the listener belongs to
  uint64_t id = 0;
  std::string event;
};

class PageListeners {
 public:
  // Fails when the document already has a listener with this id.
  Result<void> add(PageListener listener);
  void remove(std::string_view window, std::string_view document, uint64_t id);
  // Forgets every listener of the window, or those of its documents other than `document`.
  void drop_window(std::string_view window);
  void keep_only_document(std::string_view window, std::string_view document);
  // The listeners of `event`, all windows or one, in the order they were added.
  std::vector<PageListener> listening(std::string_view event,
                                      std::optional<std::string_view> window) const;

 private:
  std::vector<PageListener> listeners_;
};

}  // namespace qz::framework

/*
 * Finds and checks X11 windows over an xcb connection, or answers with nothing when no server can
 * be reached. open_window_finder chooses between the two finders once, and the X11 one then owns
 * the connection until its destructor closes it. Its atoms are looked up at construction and kept;
 * the candidate windows are read afresh for each search, because they come and go. Requests are
 * sent in batches before the first reply is awaited. An xcb connection that has failed stays
 * failed, so both queries test for that first.
 */
#include "platform/game_window.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace qz::platform {
namespace {

// Replies of libxcb are malloc'd and freed with free().
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// A null reply, which is how xcb reports a failed request, gives an empty pointer that the callers
// test; the deleter is not run on it.
template <typename Reply>
ReplyPtr<Reply> owned(Reply* reply) {
  return ReplyPtr<Reply>(reply, &std::free);
}

// Answers nothing: there is no display.
class NoDisplay final : public WindowFinder {
 public:
  std::optional<WindowId> find_window(uint32_t) override { return std::nullopt; }
  bool is_window(WindowId) override { return false; }
};

// The longest client list read, in 32-bit items.
constexpr uint32_t kMaxClients = 1u << 16;

class X11Finder final : public WindowFinder {
 public:
  X11Finder(xcb_connection_t* connection, xcb_window_t root)
      : connection_(connection), root_(root) {
    // Both requests go out before either reply is awaited, which makes one round trip of two.
    xcb_intern_atom_cookie_t list = intern("_NET_CLIENT_LIST");
    xcb_intern_atom_cookie_t pid = intern("_NET_WM_PID");
    client_list_ = atom(list);
    wm_pid_ = atom(pid);
  }
  ~X11Finder() override { xcb_disconnect(connection_); }
  // A copy would disconnect the same connection a second time.
  X11Finder(const X11Finder&) = delete;
  X11Finder& operator=(const X11Finder&) = delete;

  std::optional<WindowId> find_window(uint32_t pid) override {
    // Without the pid atom no owner can be read. A missing client-list atom is not tested, since
    // that request then merely fails and the root's children are used.
    if (xcb_connection_has_error(connection_) || wm_pid_ == XCB_ATOM_NONE)
      return std::nullopt;
    const std::vector<xcb_window_t> candidates = top_level_windows();
    std::vector<xcb_get_property_cookie_t> owners;
    owners.reserve(candidates.size());
    for (xcb_window_t window : candidates)
      owners.push_back(xcb_get_property(connection_, 0, window, wm_pid_, XCB_ATOM_CARDINAL, 0, 1));
    // Every reply is collected, so none is left queued behind the one that matched.
    std::optional<WindowId> found;
    // owners[i] is the cookie for candidates[i], so the index ties a reply to its window and the
    // first match in candidate order wins.
    for (size_t i = 0; i < owners.size(); ++i) {
      auto reply = owned(xcb_get_property_reply(connection_, owners[i], nullptr));
      // The reply is null when the window was destroyed in the meantime, and has format 0 and no
      // type when the property is not set. The length is in bytes, so 4 means exactly one 32-bit
      // item.
      if (!found && reply && reply->format == 32 && reply->type == XCB_ATOM_CARDINAL &&
          xcb_get_property_value_length(reply.get()) == 4) {
        uint32_t owner = 0;
        std::memcpy(&owner, xcb_get_property_value(reply.get()), sizeof owner);
        if (owner == pid)
          found = candidates[i];
      }
    }
    return found;
  }

  bool is_window(WindowId window) override {
    // X ids have 32 bits. Without this test the cast below would turn 0x100000001 into 1 and
    // answer for another window.
    if (xcb_connection_has_error(connection_) || window > UINT32_MAX)
      return false;
    auto reply = owned(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, static_cast<xcb_window_t>(window)),
        nullptr));
    return reply != nullptr;
  }

 private:
  xcb_intern_atom_cookie_t intern(std::string_view name) {
    return xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.data());
  }

  xcb_atom_t atom(xcb_intern_atom_cookie_t cookie) {
    auto reply = owned(xcb_intern_atom_reply(connection_, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // The window manager's clients when it lists any, else the root's children; both asked at once.
  std::vector<xcb_window_t> top_level_windows() {
    xcb_get_property_cookie_t list =
        xcb_get_property(connection_, 0, root_, client_list_, XCB_ATOM_WINDOW, 0, kMaxClients);
    xcb_query_tree_cookie_t tree = xcb_query_tree(connection_, root_);
    auto clients = owned(xcb_get_property_reply(connection_, list, nullptr));
    auto children = owned(xcb_query_tree_reply(connection_, tree, nullptr));
    if (clients && clients->format == 32 && clients->type == XCB_ATOM_WINDOW) {
      const auto* first = static_cast<const xcb_window_t*>(xcb_get_property_value(clients.get()));
      // The length is in bytes: 12 bytes are 3 windows. A count of 0 falls through to the root's
      // children.
      const int count = xcb_get_property_value_length(clients.get()) / 4;
      if (count > 0)
        return std::vector<xcb_window_t>(first, first + count);
    }
    if (!children)
      return {};
    // This points into the reply's own memory, so the ids are copied out before the reply is freed
    // on return.
    const xcb_window_t* first = xcb_query_tree_children(children.get());
    return std::vector<xcb_window_t>(first, first + xcb_query_tree_children_length(children.get()));
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  xcb_atom_t client_list_ = XCB_ATOM_NONE;
  xcb_atom_t wm_pid_ = XCB_ATOM_NONE;
};

}  // namespace

std::unique_ptr<WindowFinder> open_window_finder(const std::string& display_name) {
  const char* display = display_name.empty() ? std::getenv("DISPLAY") : display_name.c_str();
  if (display == nullptr || *display == '\0')
    return std::make_unique<NoDisplay>();
  // xcb_connect fills in the screen that the display name asks for, such as 1 for ":0.1".
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(display, &screen_number);
  // xcb_connect returns an object even on failure, never null, and it still has to be released
  // with xcb_disconnect.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return std::make_unique<NoDisplay>();
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i)
    xcb_screen_next(&screens);
  // The loop ran out of screens: the name asks for one that the server does not have.
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return std::make_unique<NoDisplay>();
  }
  return std::make_unique<X11Finder>(connection, screens.data->root);
}

}  // namespace qz::platform

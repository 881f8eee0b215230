/*
 * Fills a registry with listeners that deliberately share ids and events, then checks which of
 * them lookups and removals touch. Results are compared as strings in the order the listeners were
 * added.
 */
#include "framework/page_listeners.h"

#include <gtest/gtest.h>

namespace qz::framework {
namespace {

// Writes each listener as window/document/id, so one comparison checks both which listeners were
// found and their order.
std::vector<std::string> ids(const std::vector<PageListener>& listeners) {
  std::vector<std::string> out;
  for (const auto& l : listeners)
    out.push_back(l.window + "/" + l.document + "/" + std::to_string(l.id));
  return out;
}

TEST(PageListeners, FindsListenersByEventAndWindow) {
  PageListeners listeners;
  ASSERT_TRUE(listeners.add({"main", "d1", 1, "busy"}));
  ASSERT_TRUE(listeners.add({"main", "d1", 2, "other"}));
  // Id 1 is accepted again because the window and document differ.
  ASSERT_TRUE(listeners.add({"hotkeys", "d2", 1, "busy"}));
  EXPECT_EQ(ids(listeners.listening("busy", std::nullopt)),
            (std::vector<std::string>{"main/d1/1", "hotkeys/d2/1"}));
  EXPECT_EQ(ids(listeners.listening("busy", "hotkeys")), std::vector<std::string>{"hotkeys/d2/1"});
  EXPECT_TRUE(listeners.listening("none", std::nullopt).empty());

  EXPECT_EQ(listeners.add({"main", "d1", 1, "busy"}).error(), "listener 1 is already registered");
  listeners.remove("main", "d1", 1);
  EXPECT_EQ(ids(listeners.listening("busy", std::nullopt)),
            std::vector<std::string>{"hotkeys/d2/1"});
}

TEST(PageListeners, ForgetsEarlierPageLoadsAndClosedWindows) {
  PageListeners listeners;
  // Two loads of one window can both hold id 1, since the document tells them apart.
  ASSERT_TRUE(listeners.add({"main", "old", 1, "busy"}));
  ASSERT_TRUE(listeners.add({"main", "new", 1, "busy"}));
  ASSERT_TRUE(listeners.add({"log_view", "d", 1, "busy"}));
  // The log_view listener stays although its document is not "new", because only the named window
  // is filtered.
  listeners.keep_only_document("main", "new");
  EXPECT_EQ(ids(listeners.listening("busy", std::nullopt)),
            (std::vector<std::string>{"main/new/1", "log_view/d/1"}));
  listeners.drop_window("main");
  EXPECT_EQ(ids(listeners.listening("busy", std::nullopt)),
            std::vector<std::string>{"log_view/d/1"});
}

}  // namespace
}  // namespace qz::framework

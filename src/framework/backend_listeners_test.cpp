/*
 * Checks the gap between sending and delivering an event: who joins or leaves in it, and what a
 * handler may change while it runs.
 */
#include "framework/backend_listeners.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::framework {
namespace {

using nlohmann::json;

TEST(BackendListeners, AnEventReachesWhoListenedWhenItWasSentAndStillListens) {
  BackendListeners listeners;
  std::vector<std::string> heard;
  // The handler holds `name` by value because it outlives this call; `heard` is shared by
  // reference.
  auto record = [&](std::string name) {
    return [&heard, name](std::string_view event, const json& payload) {
      heard.push_back(name + ":" + std::string(event) + "=" + payload.dump());
    };
  };
  ListenerId first = listeners.add("busy", record("first"));
  listeners.add("other", record("other"));
  ListenerId leaving = listeners.add("busy", record("leaving"));
  listeners.add("busy", record("third"));

  auto sent = listeners.listening("busy");
  listeners.remove(leaving);                  // gone before delivery
  listeners.add("busy", record("too late"));  // came after the event was sent
  // The payload is a JSON text, so its dump carries the quotes expected below.
  listeners.deliver(sent, "busy", "patching");
  EXPECT_EQ(heard,
            (std::vector<std::string>{R"(first:busy="patching")", R"(third:busy="patching")"}));

  listeners.remove(first);
  heard.clear();
  // A fresh list of ids now includes the listener that came too late before.
  listeners.deliver(listeners.listening("busy"), "busy", 1);
  EXPECT_EQ(heard, (std::vector<std::string>{"third:busy=1", "too late:busy=1"}));
}

TEST(BackendListeners, AHandlerMayListenAndUnlistenWhileItIsCalled) {
  BackendListeners listeners;
  int calls = 0;
  ListenerId self = 0;
  // `self` is captured by reference, since its id exists only after add returns.
  self = listeners.add("once", [&](std::string_view, const json&) {
    ++calls;
    listeners.remove(self);
    listeners.add("once", [](std::string_view, const json&) {});
  });
  listeners.deliver(listeners.listening("once"), "once", nullptr);
  // Reaches the replacement, which counts nothing, so `calls` stays 1.
  listeners.deliver(listeners.listening("once"), "once", nullptr);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qz::framework

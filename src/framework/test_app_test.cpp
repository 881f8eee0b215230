#include "framework/test_app.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

namespace qz::framework {
namespace {

using nlohmann::json;

WindowConfig window(std::string label) {
  WindowConfig config;
  config.label = std::move(label);
  config.url = "index.html";
  return config;
}

TEST(TestApp, RecordsEventsAndDeliversThemToBackendListenersOnItsMainQueue) {
  auto app = TestApp::create();
  std::vector<json> heard;
  ListenerId id = app->listen("busy_state_changed", [&](std::string_view, const json& payload) {
    heard.push_back(payload);
  });
  app->emit("busy_state_changed", "patching");
  app->emit_to("main", "other", 1);
  EXPECT_TRUE(heard.empty());
  app->run_pending();
  EXPECT_EQ(heard, std::vector<json>{"patching"});
  app->unlisten(id);
  app->emit("busy_state_changed", "idle");
  app->run_pending();
  EXPECT_EQ(heard.size(), 1u);

  auto events = app->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].window, "main");
  EXPECT_EQ(events[1].event, "other");
  EXPECT_EQ(events[2].payload, "idle");
}

TEST(TestApp, KeepsWindowsByLabelAndRecordsWhatWasAskedOfThem) {
  auto app = TestApp::create({window("main")});
  EXPECT_EQ(app->get_window("main"), nullptr);
  ASSERT_TRUE(app->create_window(*app->window_config("main")));
  EXPECT_EQ(app->create_window(window("main")).error(),
            "a window with the label \"main\" already exists");
  auto main = app->test_window("main");
  ASSERT_TRUE(main->set_focus());
  ASSERT_TRUE(main->run_script("window.postMessage(arg, '*')", {{"room", "lobby"}}));
  EXPECT_EQ(main->focus_count(), 1);
  EXPECT_EQ(main->scripts().at(0).argument, json({{"room", "lobby"}}));

  bool destroyed = false;
  main->on_destroyed([&] { destroyed = true; });
  ASSERT_TRUE(main->close());
  EXPECT_NE(app->get_window("main"), nullptr);  // closing happens on the main queue
  app->run_pending();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(app->get_window("main"), nullptr);
  EXPECT_EQ(main->set_focus().error(), "window \"main\" not found");
}

TEST(TestApp, CallsRecordTheirAnswerAndTheirChannels) {
  auto app = TestApp::create();
  auto call = app->call("start_patch", {{"onProgress", "__CHANNEL__:3"}});
  auto channel = call.invoke.channel("__CHANNEL__:3");
  ASSERT_TRUE(channel);
  EXPECT_EQ(call.invoke.channel("__CHANNEL__:3").error(), "channel 3 is already open");
  std::thread([invoke = std::move(call.invoke), channel = std::move(*channel)]() mutable {
    channel.send({{"event", "status"}, {"data", "Verifying"}});
    { auto done = std::move(channel); }
    invoke.responder.resolve(nullptr);
  }).join();
  auto answer = call.record->wait();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  auto log = call.record->wait_channel(3);
  EXPECT_EQ(log.messages, std::vector<json>{json({{"event", "status"}, {"data", "Verifying"}})});
  EXPECT_EQ(log.end, 1u);
}

TEST(TestApp, AnAnswerWrittenAsTextReachesThePageAsTheSameValue) {
  struct Case {
    AnswerJson value;
    std::string text;  // the same value, written by hand
  };
  const std::vector<Case> cases = {
      {AnswerJson{{"b", 1}, {"a", {true, nullptr, "\xC3\xA9"}}},
       "{\"b\":1,\"a\":[true,null,\"\xC3\xA9\"]}"},
      {AnswerJson("say \"hi\"\n"), R"("say \"hi\"\n")"},
      {AnswerJson(18446744073709551615u), "18446744073709551615"},
      {AnswerJson::array(), "[]"},
  };
  auto app = TestApp::create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto as_value = app->call("start_patch", json::object());
    auto as_text = app->call("start_patch", json::object());
    as_value.invoke.responder.resolve(c.value);
    as_text.invoke.responder.resolve(JsonText{c.text});
    auto value_answer = as_value.record->answer();
    auto text_answer = as_text.record->answer();
    ASSERT_TRUE(value_answer && text_answer);
    EXPECT_TRUE(text_answer->ok);
    EXPECT_EQ(text_answer->text, c.text);
    EXPECT_EQ(text_answer->text, value_answer->text);
    EXPECT_EQ(text_answer->value, value_answer->value);
  }
}

TEST(TestApp, CallsFromATextKeepTheKeysItRepeats) {
  auto app = TestApp::create();
  auto call = app->call_text("open_hotkeys_window", R"({"channel":{"name":"a","name":"b"}})");
  const json* args = std::get_if<json>(&call.invoke.body);
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, json({{"channel", {{"name", "b"}}}}));
  ASSERT_TRUE(call.invoke.repeated_keys);
  EXPECT_TRUE(call.invoke.repeated_keys->contains(args->at("channel"), "name"));
  EXPECT_FALSE(app->call("a", json::object()).invoke.repeated_keys);
  EXPECT_THROW(app->call_text("a", "{"), std::invalid_argument);
  EXPECT_THROW(app->call_text("a", "[1]"), std::invalid_argument);
}

TEST(TestApp, RefusesWindowsOnRequest) {
  auto app = TestApp::create({window("main")});
  app->fail_create_window("the application has ended");
  EXPECT_EQ(app->create_window(window("main")).error(), "the application has ended");
  EXPECT_EQ(app->get_window("main"), nullptr);
  app->fail_create_window(std::nullopt);
  EXPECT_TRUE(app->create_window(window("main")));
}

TEST(TestApp, CountsHoldsAndRecordsExitAndRestart) {
  auto app = TestApp::create();
  {
    AppHold hold = app->hold();
    AppHold moved = std::move(hold);
    EXPECT_EQ(app->holds(), 1);
  }
  EXPECT_EQ(app->holds(), 0);
  app->exit(3);
  app->exit(4);
  EXPECT_EQ(app->exit_code(), 3);
  app->restart();
  EXPECT_TRUE(app->restart_requested());
}

TEST(TestApp, RecordsOpenedAddressesAndFailsThemOnRequest) {
  auto app = TestApp::create();
  EXPECT_TRUE(app->open_url("https://a.test/"));
  app->fail_open_url("Operation not supported");
  auto refused = app->open_url("https://b.test/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Operation not supported");
  app->fail_open_url(std::nullopt);
  EXPECT_TRUE(app->open_url("https://c.test/"));
  EXPECT_EQ(app->opened_urls(),
            (std::vector<std::string>{"https://a.test/", "https://b.test/", "https://c.test/"}));
}

}  // namespace
}  // namespace qz::framework

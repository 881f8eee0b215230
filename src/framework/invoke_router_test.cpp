#include "framework/invoke_router.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qz::framework {
namespace {

using nlohmann::json;

struct Answer {
  int count = 0;
  bool ok = false;
  json value;
};

// A call from window `window` whose answers land in `answer`.
Invoke call(std::string command, std::shared_ptr<Answer> answer, std::string window = "main") {
  Responder responder(command, [answer](bool ok, CommandAnswer value) {
    ++answer->count;
    answer->ok = ok;
    answer->value = std::get<AnswerJson>(std::move(value));
  });
  return Invoke{std::move(command),
                json::object(),
                std::move(window),
                nullptr,
                std::move(responder),
                nullptr,
                nullptr};
}

const CallContext kOwnPage{PageOrigin{true, "qzapp://localhost/"}, "1-1"};

class InvokeRouterTest : public ::testing::Test {
 protected:
  InvokeRouterTest()
      : router_(
            [this](std::string_view command,
                   std::string_view window,
                   const PageOrigin& origin) -> Result<void> {
              checked_.push_back(std::string(command) + "@" + std::string(window));
              if (!origin.own || command == "refused") {
                return fail("Command " + std::string(command) + " not allowed by ACL");
              }
              return {};
            },
            [this](Invoke invoke) -> bool {
              if (invoke.command == "known") {
                invoke.responder.resolve("app");
                return true;
              }
              if (invoke.command == "silent")
                return true;
              if (invoke.command == "throws")
                throw std::runtime_error("boom");
              return false;
            }) {
    router_.add_plugin_command("plugin:app|version",
                               [this](Invoke& invoke, const CallContext& context) {
                                 plugin_document_ = context.document;
                                 invoke.responder.resolve("1.1.1");
                               });
  }

  std::shared_ptr<Answer> route(const std::string& command, const CallContext& context = kOwnPage) {
    auto answer = std::make_shared<Answer>();
    router_.route(call(command, answer), context);
    return answer;
  }

  InvokeRouter router_;
  std::vector<std::string> checked_;
  std::string plugin_document_;
};

TEST_F(InvokeRouterTest, ChecksEveryCallThenSendsItToAPluginOrTheHandler) {
  auto version = route("plugin:app|version");
  EXPECT_TRUE(version->ok);
  EXPECT_EQ(version->value, "1.1.1");
  EXPECT_EQ(plugin_document_, "1-1");
  auto known = route("known");
  EXPECT_EQ(known->value, "app");
  EXPECT_EQ(checked_, (std::vector<std::string>{"plugin:app|version@main", "known@main"}));
}

TEST_F(InvokeRouterTest, AnswersEveryOtherCallWithItsText) {
  struct Case {
    std::string command;
    PageOrigin origin;
    std::string error;
  };
  const PageOrigin own{true, "qzapp://localhost/"};
  const PageOrigin remote{false, "http://127.0.0.1:8000/"};
  const std::vector<Case> cases = {
      {"refused", own, "Command refused not allowed by ACL"},
      {"known", remote, "Command known not allowed by ACL"},
      {"plugin:event|listen", remote, "Command plugin:event|listen not allowed by ACL"},
      {"nope", own, "Command nope not found"},
      {"plugin:menu|new", own, "Command plugin:menu|new not found"},
      {"silent", own, "Command silent ended without an answer"},
      {"throws", own, "Command throws failed: boom"},
  };
  for (const auto& c : cases) {
    auto answer = route(c.command, CallContext{c.origin, "1-1"});
    EXPECT_EQ(answer->count, 1) << c.command;
    EXPECT_FALSE(answer->ok) << c.command;
    EXPECT_EQ(answer->value, c.error) << c.command;
  }
}

TEST(Responder, AnswersOnceWhateverHappensLater) {
  auto answer = std::make_shared<Answer>();
  {
    Invoke invoke = call("x", answer);
    Responder copy = invoke.responder;
    copy.resolve(1);
    invoke.responder.reject("late");
    copy.resolve(2);
    EXPECT_TRUE(invoke.responder.answered());
  }
  EXPECT_EQ(answer->count, 1);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, 1);
}

TEST(Invoke, WithoutAChannelOpenerRefusesChannels) {
  Invoke invoke = call("x", std::make_shared<Answer>());
  EXPECT_EQ(invoke.channel("__CHANNEL__:1").error(), "this call cannot carry channels");
}

}  // namespace
}  // namespace qz::framework

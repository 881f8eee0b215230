#include "app/second_instance.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/test_temp_dir.h"
#include "platform/process.h"
#include "platform/testing/test_support.h"

namespace qz::app {
namespace {

using platform::testing::Inbox;

// A window that records its focus requests and may refuse them.
class RecordingWindow : public framework::Window {
 public:
  explicit RecordingWindow(bool refuse) : refuse_(refuse) {}
  std::string label() const override { return "main"; }
  Result<void> set_focus() override {
    ++focus_requests;
    return refuse_ ? fail("window is gone") : Result<void>{};
  }
  Result<void> close() override { return {}; }
  Result<void> hide() override { return {}; }
  int focus_requests = 0;

 private:
  bool refuse_;
};

// The application as on_second_instance sees it: an optional window "main" and a main thread
// that runs posted tasks in order.
class TestApp : public framework::AppHandle {
 public:
  explicit TestApp(std::shared_ptr<RecordingWindow> main) : main_(std::move(main)) {
    thread_ = std::thread([this] { loop(); });
  }
  ~TestApp() override {
    run_on_main([this] { stop_ = true; });
    thread_.join();
  }
  void emit(std::string_view, nlohmann::json) override {}
  void emit_to(std::string_view, std::string_view, nlohmann::json) override {}
  std::shared_ptr<framework::Window> get_window(std::string_view label) override {
    return label == "main" ? main_ : nullptr;
  }
  void run_on_main(std::function<void()> task) override {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
    cv_.notify_one();
  }
  framework::StateRegistry& states() override { return states_; }
  void exit(int) override {}
  std::thread::id main_thread() const { return thread_.get_id(); }

 private:
  void loop() {
    while (!stop_) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::shared_ptr<RecordingWindow> main_;
  framework::StateRegistry states_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;  // touched only on the main thread
  std::thread thread_;
};

TEST(SecondInstance, CallbackUrlsAreTheArgumentsWithTheExactPrefixInOrder) {
  const struct {
    std::vector<std::string> args, urls;
  } cases[] = {
      {{"/opt/quor/launcher"}, {}},
      {{"/opt/quor/launcher", "daziruda://callback?code=1", "DAZIRUDA://x", "daziruda://"},
       {"daziruda://callback?code=1", "daziruda://"}},
      {{"daziruda://first", "x", "daziruda://second"}, {"daziruda://first", "daziruda://second"}},
      {{"daziruda:/", "daziruda:", " daziruda://x", "Daziruda://x", "daziruda:\\\\x"}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(signin_callback_urls(c.args), c.urls);
}

TEST(SecondInstance, MainIsFocusedAndEveryUrlHandedOver) {
  for (bool refuse : {false, true}) {
    auto main = std::make_shared<RecordingWindow>(refuse);
    TestApp app(main);
    std::vector<std::string> got;
    on_second_instance(app, {"/l", "daziruda://a", "b", "daziruda://c"}, "/",
                       [&](std::string url) { got.push_back(std::move(url)); });
    EXPECT_EQ(main->focus_requests, 1);
    EXPECT_EQ(got, (std::vector<std::string>{"daziruda://a", "daziruda://c"}));
  }
}

TEST(SecondInstance, WithoutAMainWindowUrlsAreStillHandedOver) {
  TestApp app(nullptr);
  std::vector<std::string> got;
  on_second_instance(app, {"/l", "daziruda://a"}, "/",
                     [&](std::string url) { got.push_back(std::move(url)); });
  EXPECT_EQ(got, std::vector<std::string>{"daziruda://a"});
}

TEST(SecondInstance, ARealSecondStartReachesTheHookOnTheMainThread) {
  TempDir dir;
  auto primary = platform::claim_single_instance(
      {.identifier = "com.quor.probe", .dir = dir.path()}, {.args = {"/l"}, .cwd = "/"});
  ASSERT_TRUE(primary) << primary.error();
  ASSERT_NE(*primary, nullptr);
  auto main = std::make_shared<RecordingWindow>(false);
  auto app = std::make_shared<TestApp>(main);
  Inbox<std::pair<std::string, bool>> hook;  // the URL, and whether it came on the main thread
  (*primary)->serve(second_instance_handler(app, [&](std::string url) {
    hook.put({std::move(url), std::this_thread::get_id() == app->main_thread()});
  }));

  Result<int> status = platform::run_process(
      {.argv = {platform::testing::probe_path(), "daziruda://callback?code=1", "DAZIRUDA://x",
                "daziruda://"},
       .env = platform::testing::environment_with({"XDG_RUNTIME_DIR=" + dir.path().string()})});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 0);
  using Got = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(hook.wait_for(2), (Got{{"daziruda://callback?code=1", true}, {"daziruda://", true}}));
  primary->reset();
  app.reset();
  EXPECT_EQ(main->focus_requests, 1);
  EXPECT_EQ(hook.items().size(), 2u) << "nothing more came";
}

}  // namespace
}  // namespace qz::app

// For tests: an in-process application handle with no window system behind it. It records every
// event in the order it was sent, keeps windows by label (each records what was asked of it),
// queues `run_on_main` tasks for the test to run, and holds a real state registry. Every member
// may be called from any thread.
//
// `invoke` makes a call the way the framework does and gives the answer as a future: a handler
// that does not take the call (returns false) gets it rejected with "Command <name> not found".
#pragma once

#include <fmt/format.h>

#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app_handle.h"
#include "framework/invoke.h"
#include "framework/state_registry.h"

namespace qz::framework::testing {

struct SentEvent {
  std::string window;  // empty: sent to every listener
  std::string event;
  nlohmann::json payload;
  bool operator==(const SentEvent&) const = default;
};

class TestWindow : public Window {
 public:
  explicit TestWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  Result<void> set_focus() override { return record("set_focus"); }
  Result<void> close() override { return record("close"); }
  Result<void> hide() override { return record("hide"); }

  // What was asked of the window, in order ("set_focus", "close", "hide").
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  Result<void> record(std::string request) {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(request));
    return {};
  }
  std::string label_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
};

class TestAppHandle : public AppHandle {
 public:
  void emit(std::string_view event, nlohmann::json payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({"", std::string(event), std::move(payload)});
  }
  void emit_to(std::string_view window, std::string_view event, nlohmann::json payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(window), std::string(event), std::move(payload)});
  }

  std::shared_ptr<Window> get_window(std::string_view label) override {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }

  void run_on_main(std::function<void()> task) override {
    std::lock_guard lock(mu_);
    main_tasks_.push_back(std::move(task));
  }

  StateRegistry& states() override { return states_; }

  void exit(int code) override {
    std::lock_guard lock(mu_);
    exit_code_ = code;
  }

  // Opens a window with this label (or gives the open one).
  std::shared_ptr<TestWindow> add_window(std::string label) {
    std::lock_guard lock(mu_);
    auto& window = windows_[label];
    if (!window)
      window = std::make_shared<TestWindow>(label);
    return window;
  }

  // Runs the tasks posted with `run_on_main` so far, in order, on the calling thread; gives how
  // many ran.
  size_t run_main_tasks() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(main_tasks_);
    }
    for (auto& task : tasks)
      task();
    return tasks.size();
  }

  std::vector<SentEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The payloads of the events named `event`, in order.
  std::vector<nlohmann::json> payloads(std::string_view event) const {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& sent : events_) {
      if (sent.event == event)
        out.push_back(sent.payload);
    }
    return out;
  }
  std::optional<int> exit_code() const {
    std::lock_guard lock(mu_);
    return exit_code_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<SentEvent> events_;
  std::map<std::string, std::shared_ptr<TestWindow>, std::less<>> windows_;
  std::deque<std::function<void()>> main_tasks_;
  std::optional<int> exit_code_;
  StateRegistry states_;
};

// How a call was answered.
struct Answer {
  bool ok = false;
  nlohmann::json value;  // the result, or the error text as a JSON string
  bool operator==(const Answer&) const = default;
};

inline Answer resolved(nlohmann::json value) {
  return {true, std::move(value)};
}
inline Answer rejected(std::string error) {
  return {false, nlohmann::json(std::move(error))};
}

// Calls `command` with `body` from the window "main" through `handler` (a command dispatcher).
inline std::future<Answer> invoke(const std::function<bool(Invoke&&)>& handler,
                                  std::shared_ptr<AppHandle> app,
                                  std::string command,
                                  InvokeBody body) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  Responder responder([promise](bool ok, nlohmann::json value) {
    promise->set_value(Answer{ok, std::move(value)});
  });
  const std::string name = command;
  Invoke call{std::move(command), std::move(body), "main", std::move(app), responder};
  if (!handler(std::move(call)))
    responder.reject(fmt::format("Command {} not found", name));
  return answer;
}

}  // namespace qz::framework::testing

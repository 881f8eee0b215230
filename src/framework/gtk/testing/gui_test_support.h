// What the GUI tests share: a fixture that runs the application on the main thread while the
// test's steps run on a driver thread, and small helpers to run programs (xwininfo, xprop, the
// fixture program) and read their output.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/gtk/testing/control_hook.h"
#include "framework/gtk/testing/stand_ins.h"
#include "framework/gtk/webview_app.h"

namespace qz::framework::gtk::testing {

class WebviewTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the application from the stand-in options, changed by `edit`. False when no display
  // can be opened (the test then skips).
  bool start(const std::function<void(AppOptions&)>& edit = {});
  // Runs the application on this thread while `steps` run on a driver thread; the application
  // ends when the steps return. Answers the application's exit status.
  int drive(const std::function<void()>& steps);
  // Waits until the page of `label` has loaded the test client.
  void wait_ready(const std::string& label = "main");
  // Runs `body` in the page of `label`; a failure fails the test and answers null.
  nlohmann::json page(const std::string& body, const std::string& label = "main");
  // The text a call rejects with, or "resolved: <value>".
  nlohmann::json rejection(const std::string& call, const std::string& label = "main");

  std::filesystem::path dir_;
  std::shared_ptr<StandInLog> log_;
  std::unique_ptr<WebviewApp> app_;
  std::string not_started_;
};

#define QZ_START_OR_SKIP(...)                         \
  do {                                                \
    if (!start(__VA_ARGS__))                          \
      GTEST_SKIP() << "no display: " << not_started_; \
  } while (0)

// A program started with pipes to its standard input and output.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};
std::optional<Child> spawn(const std::vector<std::string>& argv);
// The next line of output, without its newline; nothing at the end or after `timeout`.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout);
// The exit status; nothing if the program still runs after `timeout`.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout);
// Runs a program to its end and answers what it wrote to standard output.
std::string output_of(const std::vector<std::string>& argv);
// Polls `check` until it holds or `timeout` passes; answers whether it held.
bool eventually(const std::function<bool()>& check,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace qz::framework::gtk::testing

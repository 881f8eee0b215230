// What the GUI tests share: a fixture that runs the application on the main thread while the
// test's steps run on a driver thread, in a temporary directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/gtk/testing/control_hook.h"
#include "framework/gtk/testing/stand_ins.h"
#include "framework/gtk/webview_app.h"
#include "testing/temp_dir.h"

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

  TempDir temp_;
  std::filesystem::path dir_ = temp_.path();
  std::shared_ptr<StandInLog> log_;
  std::unique_ptr<WebviewApp> app_;
  std::string not_started_;
};

#define QZ_START_OR_SKIP(...)                         \
  do {                                                \
    if (!start(__VA_ARGS__))                          \
      GTEST_SKIP() << "no display: " << not_started_; \
  } while (0)

}  // namespace qz::framework::gtk::testing

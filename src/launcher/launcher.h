// The launcher assembled: the application context built once, this start's claim to be the
// only running launcher (made before, by the process entry), and the desktop application with the
// launcher's windows, pages, commands and setup step. The process entry starts it and runs it.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "config/app_config.h"
#include "framework/gtk/webview_app.h"
#include "launcher/setup_app.h"
#include "platform/single_instance.h"

namespace qz::launcher {

class Launcher {
 public:
  // Builds the context and makes the application, with the single instance `primary` this
  // process claimed (launcher/entry/process_start.h), on the calling thread, which becomes the
  // main thread. When the process should end here instead, answers its exit status, non-zero
  // with a message on stderr. `test_provider` is for test-only programs (launcher/setup_app.h).
  static std::expected<std::unique_ptr<Launcher>, int> start(
      std::unique_ptr<platform::PrimaryInstance> primary,
      std::optional<TestProvider> test_provider = std::nullopt);
  ~Launcher();

  // Runs the application until it ends, then stops the shared runtime; answers the exit status.
  int run();

  framework::gtk::WebviewApp& app() { return *app_; }

 private:
  Launcher() = default;

  // Declared in the order they are made; the application goes first, the claim last.
  std::unique_ptr<platform::PrimaryInstance> primary_;
  std::optional<config::AppContext> context_;
  std::unique_ptr<framework::gtk::WebviewApp> app_;
};

}  // namespace qz::launcher

#include "launcher/launcher.h"

#include <pthread.h>

#include <cstdio>

#include "app/app_base_dir.h"
#include "app/command_table.h"
#include "app/local_store.h"
#include "app/second_instance.h"
#include "auth/signin_callback.h"
#include "base/runtime.h"
#include "launcher/commands.h"
#include "launcher/launcher_options.h"

namespace qz::launcher {

namespace {

using config::AppContext;

// Builds the application context on a thread of its own with an 8 MiB stack.
std::optional<AppContext> init_app_context() {
  struct Work {
    std::optional<AppContext> context;
  } work;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 << 20);
  pthread_t thread;
  int started = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        static_cast<Work*>(arg)->context = config::generate_app_context();
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attr);
  if (started != 0 || pthread_join(thread, nullptr) != 0)
    return std::nullopt;
  return work.context;
}

}  // namespace

std::expected<std::unique_ptr<Launcher>, int> Launcher::start(
    std::unique_ptr<platform::PrimaryInstance> primary,
    std::optional<TestProvider> test_provider) {
  std::unique_ptr<Launcher> launcher(new Launcher);
  launcher->primary_ = std::move(primary);
  launcher->context_ = init_app_context();
  if (!launcher->context_) {
    std::fputs("quor-launcher: the application context could not be built\n", stderr);
    return std::unexpected(101);
  }
  const AppContext& context = *launcher->context_;
  const config::AppConfig& config = context.config;

  // Nothing is written before the display is known to open: a start that cannot show its
  // window leaves no store folder behind.
  if (Result<void> display = framework::gtk::WebviewApp::open_display(); !display) {
    std::fprintf(stderr, "quor-launcher: %s\n", display.error().c_str());
    return std::unexpected(1);
  }
  register_commands(app::command_table(), test_provider);
  // The base directory is chosen, and the store directory in it checked, before WebKit keeps
  // the pages' storage there.
  auto base_dir = app::settle_base_dir(config.identifier);
  if (!base_dir) {
    std::fprintf(stderr, "quor-launcher: %s\n", base_dir.error().c_str());
    return std::unexpected(1);
  }
  auto made = framework::gtk::WebviewApp::create(launcher_app_options(
      context, *base_dir / app::kStoreDirName / "webview", std::move(test_provider)));
  if (!made) {
    std::fprintf(stderr, "quor-launcher: %s\n", made.error().c_str());
    return std::unexpected(1);
  }
  launcher->app_ = std::move(*made);
  // Sign-in callback URLs go to the accounts' callback, one at a time, on the process runtime.
  std::shared_ptr<framework::AppHandle> handle = launcher->app_->handle();
  launcher->primary_->set_handler(
      app::second_instance_handler(handle, auth::signin_callback_hook(handle, process_runtime())));
  return launcher;
}

Launcher::~Launcher() = default;

int Launcher::run() {
  int status = app_->run();
  process_runtime().shutdown();
  return status;
}

}  // namespace qz::launcher

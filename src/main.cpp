// Process entry of the launcher: builds the application context, makes sure this is the only
// running launcher (a second start hands its command line over and ends), then runs the
// application on the main thread until its event loop ends.
#include <pthread.h>

#include <cstdio>
#include <optional>

#include "app/app_base_dir.h"
#include "app/command_table.h"
#include "app/core_commands.h"
#include "app/launcher_options.h"
#include "app/second_instance.h"
#include "base/runtime.h"
#include "config/app_config.h"
#include "framework/gtk/webview_app.h"
#include "platform/single_instance.h"

namespace {

using qz::config::AppContext;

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
        static_cast<Work*>(arg)->context = qz::config::generate_app_context();
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attr);
  if (started != 0 || pthread_join(thread, nullptr) != 0)
    return std::nullopt;
  return work.context;
}

int run(int argc, char** argv) {
  std::optional<AppContext> context = init_app_context();
  if (!context) {
    std::fputs("quor-launcher: the application context could not be built\n", stderr);
    return 101;
  }
  const qz::config::AppConfig& config = context->config;

  auto primary = qz::platform::claim_single_instance({.identifier = std::string(config.identifier)},
                                                     qz::platform::current_start(argc, argv));
  if (!primary) {
    std::fprintf(stderr, "quor-launcher: %s\n", primary.error().c_str());
    return 1;
  }
  if (!*primary)
    return 0;  // the running launcher took this command line

  qz::app::register_core_commands(qz::app::command_table());
  auto web_dir = qz::app::app_base_dir(config.identifier) / "PRIVATE_DATA_DO_NOT_SHARE" / "webview";
  auto app =
      qz::framework::gtk::WebviewApp::create(qz::app::launcher_app_options(*context, web_dir));
  if (!app) {
    std::fprintf(stderr, "quor-launcher: %s\n", app.error().c_str());
    return 1;
  }
  // Sign-in callback URLs go to the accounts subsystem, which is not part of this build yet.
  (*primary)->serve(qz::app::second_instance_handler((*app)->handle(), [](std::string) {}));
  int status = (*app)->run();
  qz::process_runtime().shutdown();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  pthread_setname_np(pthread_self(), "main");
  return run(argc, argv);
}

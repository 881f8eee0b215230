/*
 * Filters the sign-in callback URLs out of a second start's arguments and passes them to the hook,
 * after a jump from the serving thread to the main thread.
 */
#include "app/second_instance.h"

namespace qz::app {

std::vector<std::string> signin_callback_urls(const std::vector<std::string>& args) {
  std::vector<std::string> urls;
  for (const std::string& arg : args) {
    if (arg.starts_with(kSigninCallbackPrefix))
      urls.push_back(arg);
  }
  return urls;
}

void on_second_instance(framework::AppHandle& app,
                        const std::vector<std::string>& args,
                        const std::string& /*cwd*/,
                        const SigninHook& signin) {
  if (std::shared_ptr<framework::Window> main = app.get_window("main"))
    (void)main->set_focus();
  // The list is a fresh copy, so its strings can be moved into the hook while `args` stays intact.
  for (std::string& url : signin_callback_urls(args))
    signin(std::move(url));
}

platform::PrimaryInstance::Handler second_instance_handler(
    std::shared_ptr<framework::AppHandle> app,
    SigninHook signin) {
  return [app = std::move(app), signin = std::move(signin)](platform::SecondStart start) {
    // The posted task holds its own copies of `app` and `signin`, so it does not depend on the
    // handler living until it runs.
    app->run_on_main([app, signin, start = std::move(start)] {
      on_second_instance(*app, start.args, start.cwd, signin);
    });
  };
}

}  // namespace qz::app

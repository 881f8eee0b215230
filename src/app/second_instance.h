// The running launcher's answer to a second start of the executable: it brings the window
// "main" forward and hands the sign-in callback URLs among the second start's arguments to the
// accounts subsystem.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.h"
#include "platform/single_instance.h"

namespace qz::app {

// An argument that begins with this, byte for byte, is a sign-in callback URL.
inline constexpr std::string_view kSigninCallbackPrefix = "daziruda://";

// Takes one sign-in callback URL; called once for each, in argument order. The accounts
// subsystem starts its callback handling from here.
using SigninHook = std::function<void(std::string url)>;

// The arguments that begin with kSigninCallbackPrefix (letter case counts), in their order;
// the program path, first, is scanned like the rest.
std::vector<std::string> signin_callback_urls(const std::vector<std::string>& args);

// Asks for the input focus of the window "main" when it exists (a failure is ignored; a
// minimised window is neither shown nor restored), then hands each sign-in callback URL of
// `args` to `signin`. The working directory is not used. Runs on the main thread.
void on_second_instance(framework::AppHandle& app,
                        const std::vector<std::string>& args,
                        const std::string& cwd,
                        const SigninHook& signin);

// What the primary instance calls with each second start (on its serving thread): posts
// on_second_instance to the main thread and returns.
platform::PrimaryInstance::Handler second_instance_handler(
    std::shared_ptr<framework::AppHandle> app,
    SigninHook signin);

}  // namespace qz::app

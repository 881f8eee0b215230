// The desktop application on WebKitGTK: a GTK main loop on the main thread, windows that host
// web views of the application's pages (served under the private scheme "qzapp"), the page
// bridge, events and progress channels. GTK stays behind this header.
#pragma once

#include <memory>

#include "base/result.h"
#include "framework/app_handle.h"
#include "framework/app_options.h"

namespace qz::framework::gtk {

class Core;

class WebviewApp {
 public:
  // Starts GTK and WebKit on the calling thread, which becomes the main thread. Fails when no
  // display can be opened or the options are unusable. One application at a time.
  static Result<std::unique_ptr<WebviewApp>> create(AppOptions options);
  // Opens the display on the calling thread, as create() does first, and touches nothing else:
  // for a program that writes nothing before it knows it can show a window. Fails with
  // "cannot open the display".
  static Result<void> open_display();
  ~WebviewApp();

  // The handle the backend uses; valid from any thread, also after the loop ended.
  std::shared_ptr<AppHandle> handle();

  // Creates the configured windows, runs the setup step, then the main loop until the last
  // window closed with nothing holding the application, exit() or restart() was asked for, or
  // the process got SIGTERM, SIGINT or SIGHUP (as exit(0); from create() on, a signal no longer
  // ends the process at once). Answers the exit status. After restart(), the process is started
  // again in place (exec) and this does not return.
  int run();

  // The implementation, for the framework's own test hook.
  Core& core();

 private:
  explicit WebviewApp(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace qz::framework::gtk

// A whole launcher-like process for the tests that watch a process from outside: its exit
// status when the last window closes, staying alive under a hold, and a restart in place.
//   qz_framework_fixture close-last <dir>   the page closes "main"; the process should end, 0
//   qz_framework_fixture hold <dir>         takes a hold, the page closes "main", prints
//                                           "closed"; a line on standard input releases the hold
//   qz_framework_fixture restart <dir>      first run: the page stores a value in local storage,
//                                           then the application restarts; second run: prints
//                                           "kept=<value>" and exits 0
//   qz_framework_fixture idle <dir>         prints "ready" once the page is there, then waits
//   qz_framework_fixture busy <dir>         the same while a command is running (it would take a
//                                           minute)
// Exits 77 when no display can be opened.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "framework/gtk/testing/control_hook.h"
#include "framework/gtk/testing/stand_ins.h"

using namespace qz::framework;
using namespace qz::framework::gtk;
using namespace qz::framework::gtk::testing;

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

bool ready(WebviewApp& app) {
  auto ok = wait_until(app, "main", "return window.qzReady === true");
  if (!ok)
    std::fprintf(stderr, "%s\n", ok.error().c_str());
  return bool(ok);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s close-last|hold|restart|idle|busy <dir>\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  bool second_run = std::getenv("QZ_FIXTURE_SECOND_RUN") != nullptr;
  if (mode == "restart" && !second_run)
    setenv("QZ_FIXTURE_SECOND_RUN", "1", 1);

  auto log = std::make_shared<StandInLog>();
  auto made = WebviewApp::create(stand_in_options(argv[2], log));
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 77;
  }
  WebviewApp& app = **made;
  auto handle = app.handle();
  std::thread driver;

  if (mode == "close-last") {
    driver = std::thread([&] {
      if (!ready(app))
        return handle->exit(3);
      (void)eval(app, "main", "qz.invoke('plugin:window|close', {label: 'main'}); return true;");
    });
  } else if (mode == "hold") {
    driver = std::thread([&, hold = handle->hold()]() mutable {
      if (!ready(app))
        return handle->exit(3);
      handle->get_window("main")->on_destroyed([] { say("closed"); });
      (void)eval(app, "main", "qz.invoke('plugin:window|close', {label: 'main'}); return true;");
      std::string line;
      std::getline(std::cin, line);
      hold.release();
    });
  } else if (mode == "restart") {
    driver = std::thread([&] {
      if (!ready(app))
        return handle->exit(3);
      if (!second_run) {
        (void)eval(app, "main", "localStorage.setItem('kept', 'across a restart'); return true;");
        handle->restart();
      } else {
        auto kept = eval(app, "main", "return localStorage.getItem('kept');");
        say("kept=" + (kept ? kept->dump() : kept.error()));
        handle->exit(0);
      }
    });
  } else if (mode == "idle" || mode == "busy") {
    driver = std::thread([&] {
      if (!ready(app))
        return handle->exit(3);
      if (mode == "busy")
        (void)eval(app, "main", "qz.invoke('answer_later', {ms: 60000}); return true;");
      say("ready");
    });
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  int status = app.run();
  driver.join();
  return status;
}

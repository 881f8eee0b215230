// Process entry of the launcher: assembles it (the application context, the claim to be the
// only running launcher: a second start hands its command line over and ends, the window),
// then runs the application on the main thread until its event loop ends.
//
// The main thread is not named "main": on Linux a process's name (what ps, top and pgrep show)
// is its main thread's name, so naming it would rename the process. It keeps the program's
// name; the launcher's other threads carry names of their own.
#include "launcher/launcher.h"

int main(int argc, char** argv) {
  auto launcher = qz::launcher::Launcher::start(argc, argv);
  if (!launcher)
    return launcher.error();
  return (*launcher)->run();
}

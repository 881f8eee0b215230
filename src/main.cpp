// Process entry of the launcher: assembles it (the application context, the claim to be the
// only running launcher: a second start hands its command line over and ends, the window),
// then runs the application on the main thread until its event loop ends.
#include <pthread.h>

#include "launcher/launcher.h"

int main(int argc, char** argv) {
  pthread_setname_np(pthread_self(), "main");
  auto launcher = qz::launcher::Launcher::start(argc, argv);
  if (!launcher)
    return launcher.error();
  return (*launcher)->run();
}

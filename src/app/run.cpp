/*
 * Prints a notice to stderr and returns 1, ignoring its arguments.
 */
#include "app/run.h"

#include <cstdio>

namespace qz::app {

int run(int, char**) {
  std::fputs(
      "quor-launcher: the launcher window is not built yet; only the backend libraries are.\n",
      stderr);
  return 1;
}

}  // namespace qz::app

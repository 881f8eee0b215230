// The launcher's process-level entry: assembles the application and runs it.
#pragma once

namespace qz::app {

// Runs the launcher; the returned value is the process exit status.
int run(int argc, char** argv);

}  // namespace qz::app

// Process entry of the launcher. It links no toolkit: it claims the single instance first (a
// second start hands its command line over to the running launcher and ends here), and only the
// primary opens the launcher's application module, beside this executable, which assembles the
// launcher (the application context, the window) and runs it on the main thread until its event
// loop ends. A module that cannot be opened ends the start with one line on stderr and status 1.
//
// The main thread is not named "main": on Linux a process's name (what ps, top and pgrep show)
// is its main thread's name, so naming it would rename the process. It keeps the program's
// name; the launcher's other threads carry names of their own.
#include <cstdio>

#include "launcher/entry/app_module.h"
#include "launcher/entry/process_start.h"

#ifdef __SANITIZE_ADDRESS__
// Sanitizer builds: the toolkit's libraries come with the module through dlopen, so their
// thread-local storage is dynamic; this AddressSanitizer's leak check misreads such blocks and
// crashes at exit, so it does not track them (their contents are not scanned for pointers).
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif

int main(int argc, char** argv) {
  auto primary = qz::launcher::begin_process(argc, argv);
  if (!primary)
    return primary.error();
  auto path = qz::launcher::app_module_path();
  auto module_main = path ? qz::launcher::open_app_module(*path)
                          : qz::Result<qz::launcher::AppModuleMain*>(std::unexpected(path.error()));
  if (!module_main) {
    std::fprintf(stderr, "quor-launcher: %s\n", module_main.error().c_str());
    return 1;
  }
  return (*module_main)(primary->release());
}

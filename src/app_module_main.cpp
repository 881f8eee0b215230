// The entry of the launcher's application module (launcher/entry/app_module.h), which the
// process entry opens in the primary instance: assembles the launcher with the claimed instance
// and runs it. The only symbol the module exports.
#include <memory>
#include <type_traits>

#include "launcher/entry/app_module.h"
#include "launcher/launcher.h"

extern "C" __attribute__((visibility("default"))) int qz_launcher_app_main(
    qz::platform::PrimaryInstance* primary) {
  static_assert(std::is_same_v<decltype(qz_launcher_app_main), qz::launcher::AppModuleMain>);
  auto launcher =
      qz::launcher::Launcher::start(std::unique_ptr<qz::platform::PrimaryInstance>(primary));
  if (!launcher)
    return launcher.error();
  return (*launcher)->run();
}

#include "launcher/entry/process_start.h"

#include <cstdio>

#include "platform/steam_api.h"

namespace qz::launcher {

std::expected<std::unique_ptr<platform::PrimaryInstance>, int> begin_process(int argc,
                                                                             char** argv) {
  auto primary = platform::claim_single_instance({.identifier = QZ_BUNDLE_IDENTIFIER},
                                                 platform::current_start(argc, argv));
  if (!primary) {
    std::fprintf(stderr, "quor-launcher: %s\n", primary.error().c_str());
    return std::unexpected(1);
  }
  if (!*primary)
    return std::unexpected(0);  // the running launcher took this command line
  // Read by the Steam client library when the thread "steam-callbacks" starts it.
  platform::set_steam_app_environment(platform::steam_application_id());
  // Second starts are answered from now on; their command lines wait for the launcher.
  (*primary)->serve();
  return std::move(*primary);
}

}  // namespace qz::launcher

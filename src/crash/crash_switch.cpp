/*
 * Turns crash dumps on or off and reads back the sealed choice. A switch goes through the folder,
 * the registry import and the debugger step before it seals the new value, so an error returned by
 * an earlier step leaves the stored choice as it was. The command handler adds only the base
 * directory, taken from the managed state, and passes on the importer and dumper it captured.
 */
#include "crash/crash_switch.h"

#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "app/patcher_state.h"
#include "app/sealed_partition.h"
#include "crash/crash_debugger.h"
#include "crash/registry_script.h"

namespace qz::crash {

namespace fs = std::filesystem;

bool read_enable_minidumps(const app::LocalStore& db) {
  const auto stored = app::store_get_sealed(db.config, kv::bytes_of(kEnableMinidumpsKey));
  // The outer result fails on a store or opening error and the inner optional is empty when
  // nothing is stored. The comparison covers the whole value, so "10" is not on.
  return stored && stored->has_value() && **stored == kv::Bytes{'1'};
}

fs::path crash_dir(const fs::path& base_dir) {
  std::error_code ec;
  fs::path absolute = fs::absolute(base_dir, ec);
  // If the absolute form cannot be found, the path is used as given instead of throwing.
  return (ec ? base_dir : absolute) / kCrashDirName;
}

Result<bool> toggle_crash_reporting(bool enable,
                                    const fs::path& base_dir,
                                    const app::LocalStore& db,
                                    const platform::RegistryImporter& importer,
                                    const std::optional<fs::path>& dumper) {
  const fs::path folder = crash_dir(base_dir);
  std::error_code ec;
  // An existing folder keeps its mode here and a new one is subject to the umask, so the chmod
  // that follows sets 0700 in both cases.
  fs::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);

  Result<std::string> script = crash_registry_script(enable, platform::wine_dos_path(folder));
  if (!script)
    return std::unexpected(std::move(script.error()));
  Result<int> status = platform::import_registry_script(kRegistryScriptName, *script, importer);
  if (!status)
    return std::unexpected(std::move(status.error()));
  if (*status != 0)
    return fail(std::string(kRegistryUpdateFailed));
  std::error_code missing;
  // The error_code form makes a missing or unreadable path count as no dumper; the switch then
  // still succeeds without registering one.
  if (enable && dumper && fs::is_regular_file(*dumper, missing)) {
    if (auto registered = register_crash_dumper(*dumper, db, importer); !registered)
      return std::unexpected(std::move(registered.error()));
  } else if (!enable) {
    if (auto restored = unregister_crash_dumper(db, importer); !restored)
      return std::unexpected(std::move(restored.error()));
  }

  if (auto stored = app::store_put_sealed(db.config, kv::bytes_of(kEnableMinidumpsKey),
                                          kv::bytes_of(enable ? "1" : "0"));
      !stored)
    return std::unexpected(std::move(stored.error()));
  return enable;
}

void register_crash_commands(app::CommandTable& table,
                             platform::RegistryImporter importer,
                             std::optional<fs::path> dumper) {
  // The importer and dumper are moved into the handler, because it runs long after this function's
  // parameters are gone.
  table.set(app::cmd::toggle_crash_reporting_cmd,
            [importer = std::move(importer), dumper = std::move(dumper)](
                const app::AppRef& app, bool enable,
                app::LocalStore& db) -> Result<framework::AnswerJson> {
              const app::PatcherState* patcher = app->states().get<app::PatcherState>();
              if (patcher == nullptr)
                return fail(app::detail::state_not_managed(
                    "patcher", app::cmd::toggle_crash_reporting_cmd.name));
              Result<bool> switched =
                  toggle_crash_reporting(enable, patcher->base_dir, db, importer, dumper);
              if (!switched)
                return std::unexpected(std::move(switched.error()));
              return *switched;
            });
}

}  // namespace qz::crash

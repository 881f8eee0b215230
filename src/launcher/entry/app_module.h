// The launcher's application module: a shared object installed beside the process entry's
// executable that holds the launcher's assembly and its WebKitGTK application. Only the primary
// instance opens it, after the claim, so that a second start maps no toolkit library.
//
// Failure texts (one line, naming the module's path): "cannot load the launcher's module
// <path>: <the loader's reason>", "the launcher's module <path> has no entry <name>".
#pragma once

#include <filesystem>

#include "base/result.h"
#include "platform/single_instance.h"

namespace qz::launcher {

// The file name of the module, and of the function it exports.
inline constexpr const char* kAppModuleFile = "quor-launcher-app.so";
inline constexpr const char* kAppModuleEntry = "qz_launcher_app_main";

// The module's entry: builds the application with the claimed `primary` (taking ownership of
// it), runs it until it ends and answers the process's exit status.
using AppModuleMain = int(platform::PrimaryInstance* primary);

// Where the module of this process lies: beside the executable (symbolic links resolved).
Result<std::filesystem::path> app_module_path();

// Opens the module at `path` (its symbols kept to itself) and answers its entry. Functions are
// bound on first call, as for a program's own libraries: binding the toolkit's thousands up front
// would cost the start tens of milliseconds; a library missing or of a wrong version still fails
// here. The module stays loaded for the life of the process.
Result<AppModuleMain*> open_app_module(const std::filesystem::path& path);

}  // namespace qz::launcher

#include "launcher/entry/app_module.h"

#include <dlfcn.h>
#include <elf.h>

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/known_folders.h"

namespace qz::launcher {

namespace {

// The loader's reason for the last failure, without the path it often begins with (the
// failure text names the module already).
std::string loader_reason(const std::filesystem::path& path) {
  const char* text = ::dlerror();
  std::string_view reason = text ? text : "unknown reason";
  const std::string prefix = path.string() + ": ";
  if (reason.starts_with(prefix))
    reason.remove_prefix(prefix.size());
  return std::string(reason);
}

// The machine an ELF file is built for (its header's e_machine), when it has a 64-bit
// little-endian ELF header.
std::optional<uint16_t> elf_machine(const std::filesystem::path& path) {
  Elf64_Ehdr header{};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header))
    return std::nullopt;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB)
    return std::nullopt;
  return header.e_machine;
}

// Why the module did not load. The loader answers a file built for another machine as "cannot
// open shared object file: No such file or directory"; that case is told as it is.
std::string load_failure(const std::filesystem::path& path) {
  std::string reason = loader_reason(path);
  std::optional<uint16_t> module = elf_machine(path);
  std::optional<uint16_t> own = elf_machine("/proc/self/exe");
  if (module && own && *module != *own)
    return fmt::format("it is built for another machine (ELF machine {}, this launcher's is {})",
                       *module, *own);
  return reason;
}

}  // namespace

Result<std::filesystem::path> app_module_path() {
  auto executable = platform::executable_path();
  if (!executable)
    return fail(executable.error());
  return executable->parent_path() / kAppModuleFile;
}

Result<AppModuleMain*> open_app_module(const std::filesystem::path& path) {
  ::dlerror();
  void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!module)
    return fail(
        fmt::format("cannot load the launcher's module {}: {}", path.string(), load_failure(path)));
  void* entry = ::dlsym(module, kAppModuleEntry);
  if (!entry) {
    ::dlclose(module);
    return fail(
        fmt::format("the launcher's module {} has no entry {}", path.string(), kAppModuleEntry));
  }
  return reinterpret_cast<AppModuleMain*>(entry);
}

}  // namespace qz::launcher

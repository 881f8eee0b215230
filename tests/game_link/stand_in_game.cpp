// The stand-in game, "quor.dat": loads "quor_shim.dll" from its own folder, as the game loads its
// shim, and ends with the code the shim's quor_shim_run answers (stand_in_shim.cpp does the rest).
// Natively an executable that loads a shared object; built with mingw, a Windows console program
// that loads a DLL. Exit code 90: the shim did not load; 91: it has no quor_shim_run.
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

using ShimRun = int (*)();

int main() {
#ifdef _WIN32
  // The program's own folder comes first in the DLL search order.
  HMODULE shim = LoadLibraryW(L"quor_shim.dll");
  if (!shim)
    return 90;
  auto run =
      reinterpret_cast<ShimRun>(reinterpret_cast<void*>(GetProcAddress(shim, "quor_shim_run")));
#else
  // Started from a descriptor, the program still knows its file's path.
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    return 90;
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/') + 1) + "quor_shim.dll";
  void* shim = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!shim)
    return 90;
  auto run = reinterpret_cast<ShimRun>(::dlsym(shim, "quor_shim_run"));
#endif
  if (!run)
    return 91;
  return run();
}

// For the crash tests: works on a Mods folder in a loop until it is killed.
//
//   qz_mods_crash_probe save DIR STEM FILE_A FILE_B   saves FILE_B's bytes, then FILE_A's, ... as
//                                                      STEM's archive in DIR
//   qz_mods_crash_probe toggle DIR NAME                disables NAME, enables it, ...
//   qz_mods_crash_probe package GAME DIR STEM COUNT    writes "data/ui/f{i}.png" (i < COUNT) of
//                                                      GAME as STEM's archive in DIR, in order,
//                                                      then in reverse order, ...
//
// Prints "running" once the loop has started; exits with 1 when a step fails.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "mods/installed_mods.h"
#include "mods/mod_download.h"
#include "mods/mod_package.h"

namespace {

std::vector<uint8_t> read_all(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> out(static_cast<size_t>(in.tellg()));
  in.seekg(0).read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "save" && argc == 6) {
    const std::vector<uint8_t> archives[2] = {read_all(argv[5]), read_all(argv[4])};
    std::puts("running");
    std::fflush(stdout);
    for (size_t round = 0;; ++round) {
      if (auto saved = qz::mods::save_mod_archive(argv[2], argv[3], archives[round % 2]); !saved)
        return fail(saved.error());
    }
  }
  if (mode == "toggle" && argc == 4) {
    std::puts("running");
    std::fflush(stdout);
    for (bool enable = false;; enable = !enable) {
      if (auto renamed = qz::mods::set_mod_enabled(argv[2], argv[3], enable); !renamed)
        return fail(renamed.error());
    }
  }
  if (mode == "package" && argc == 6) {
    std::vector<std::string> selected;
    for (int i = 0; i < std::atoi(argv[5]); ++i)
      selected.push_back(fmt::format("data/ui/f{:02}.png", i));
    std::puts("running");
    std::fflush(stdout);
    for (;; std::ranges::reverse(selected)) {
      if (auto written = qz::mods::write_mod_package(argv[2], argv[3], argv[4], selected); !written)
        return fail(written.error());
    }
  }
  return fail(
      "usage: qz_mods_crash_probe save DIR STEM FILE_A FILE_B | toggle DIR NAME | package GAME DIR "
      "STEM COUNT");
}

// For tests of the commands that show a folder: a fake "xdg-open" put first on PATH for the
// fixture's life. It writes its argument count and its arguments (one a line) to a record file,
// renamed into place when complete so a test never reads half of it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "testing/environment.h"

namespace qz::test {

class FakeXdgOpen {
 public:
  // Places the fake in `dir`/bin (`dir` must exist and outlive the fake).
  explicit FakeXdgOpen(const std::filesystem::path& dir)
      : bin_(dir / "bin"), record_(dir / "xdg-open-args") {
    namespace fs = std::filesystem;
    fs::create_directory(bin_);
    const fs::path partial = dir / "xdg-open-args.tmp";
    std::ofstream(bin_ / "xdg-open")
        << "#!/bin/sh\n{ echo $#; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \""
        << partial.string() << "\"\nmv \"" << partial.string() << "\" \"" << record_.string()
        << "\"\n";
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    path_.emplace("PATH", bin_.string() + ":/usr/bin:/bin");
  }

  // What the fake received: "<count>\n" and each argument followed by "\n". Waits for the
  // detached fake to have run.
  std::string received() const {
    for (int i = 0; i < 2000 && !ran(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::stringstream s;
    s << std::ifstream(record_).rdbuf();
    return s.str();
  }

  // Whether the fake has run (and finished writing) so far.
  bool ran() const { return std::filesystem::exists(record_); }

  // Forgets what an earlier run received (call only once that run is over), so the next
  // `received` waits for the next run.
  void forget() const { std::filesystem::remove(record_); }

 private:
  std::filesystem::path bin_;
  std::filesystem::path record_;
  std::optional<ScopedEnv> path_;
};

}  // namespace qz::test

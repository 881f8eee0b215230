// The timing log of a patch run, kept in memory while the run goes and written to
// "check_log.txt" in the channels base directory when it ends, however it ends: nothing reads it
// back; it is there to diagnose a slow or failing run on a player's machine. Each run replaces
// the previous run's file. The file, every line ended by "\n":
//   @1700000000      the wall-clock time of writing, whole seconds since 1970 (0 before 1970)
//   g 0.25           a mark: a one-letter label and the seconds since the previous mark (or the
//                    start), two decimals
//   n 3              a count: a label and a number
//   q 2/0            a probe line: "q" and a text the run supplies
//   t 1.50           the seconds from the start to the writing, two decimals
// A monotonic clock that reads earlier than the instant it is measured from counts 0 seconds.
//
// Threads: a log belongs to its run's task; nothing else touches it.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"

namespace qz::patch {

inline constexpr std::string_view kCheckLogFileName = "check_log.txt";

class CheckLog {
 public:
  // A log started now, to be written to kCheckLogFileName in `channels_base_dir` (an empty
  // directory gives the bare name).
  explicit CheckLog(const std::filesystem::path& channels_base_dir,
                    MonotonicClock monotonic = system_monotonic_clock(),
                    WallClock wall = system_wall_clock());
  CheckLog(const CheckLog&) = delete;
  CheckLog& operator=(const CheckLog&) = delete;
  // Writes the file: whole, through a temporary renamed over the old one. A failed write is
  // ignored; the run's outcome never depends on it.
  ~CheckLog();

  // Appends "{label} {seconds since the previous mark:.2f}"; the next mark counts from now.
  void mark(char label);
  // Appends "{label} {n}"; the marks are unaffected.
  template <std::integral N>
  void count(char label, N n) {
    lines_.push_back(fmt::format("{} {}", label, n));
  }
  // Appends "q {text}"; the marks are unaffected.
  void probe_line(std::string_view text);

  const std::filesystem::path& path() const { return path_; }

 private:
  using Instant = std::chrono::steady_clock::time_point;

  const MonotonicClock monotonic_;
  const WallClock wall_;
  const Instant started_;
  Instant last_mark_;
  std::vector<std::string> lines_;
  const std::filesystem::path path_;
};

}  // namespace qz::patch

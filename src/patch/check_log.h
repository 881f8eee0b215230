// The timing log of a patch run, kept in memory while the run goes and written to
// "check_log.txt" in the channels base directory when it ends, however it ends: nothing reads it
// back; it is there to diagnose a slow or failing run on a player's machine. Each run replaces
// the previous run's file. The file, every line ended by "\n":
//   @1700000000      the wall-clock time of writing, whole seconds since 1970 (0 before 1970)
//   g 0.25           a mark: its letter (CheckLine) and the seconds since the previous mark (or
//                    the start), two decimals
//   n 3              a count: its letter and a number
//   q 2/0            the probe line: "q" and a text the run supplies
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

// The lines a patch run adds, each written as its letter: marks (m), counts (n) and the probe
// line (q), in the order a full run adds them.
enum class CheckLine : char {
  kSandboxGrants = 'p',   // n: the sandbox's grants held on the game's and the vault's folders
  kSandboxReady = 'g',    // m: the sandbox prepared, or none to prepare
  kManifest = 'm',        // m: the manifest fetched and decoded
  kSkipped = 'k',         // m: the skip path of a developer channel ended
  kModsApplied = 'o',     // m: the catalog mods updated and every mod applied
  kFiles = 'n',           // n: the files the verification checked
  kThreads = 'w',         // n: the verification's threads
  kHashed = 'h',          // n: the blobs the verification hashed
  kVerified = 'v',        // m: the verification ended
  kGrantsRepaired = 'x',  // m: the sandbox's grants repaired and the paths probed again
  kCleaned = 'c',         // m: the game directory cleaned
  kDownloads = 'r',       // n: the blobs queued for download
  kDownloaded = 'd',      // m: the downloads ended
  kInstalled = 'f',       // m: the files installed into the game directory
  kSettled = 's',         // m: the map, the sandbox's health and the vault references recorded
  kProbes = 'q',          // q: the sandbox's probes and those that failed, "{probes}/{failed}"
};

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

  // Appends "{letter} {seconds since the previous mark:.2f}"; the next mark counts from now.
  void mark(CheckLine line);
  // Appends "{letter} {n}"; the marks are unaffected.
  template <std::integral N>
  void count(CheckLine line, N n) {
    lines_.push_back(fmt::format("{} {}", static_cast<char>(line), n));
  }
  // Appends "q {text}" (CheckLine::kProbes); the marks are unaffected.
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

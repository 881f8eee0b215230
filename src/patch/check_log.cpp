#include "patch/check_log.h"

#include "base/atomic_file.h"

namespace qz::patch {
namespace {

// The seconds from `from` to `to` as whole seconds plus nanoseconds / 10^9; 0 when `to` is
// earlier.
double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
  if (to < from)
    return 0;
  const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from);
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(span);
  return static_cast<double>(whole.count()) + static_cast<double>((span - whole).count()) / 1e9;
}

}  // namespace

CheckLog::CheckLog(const std::filesystem::path& channels_base_dir,
                   MonotonicClock monotonic,
                   WallClock wall)
    : monotonic_(std::move(monotonic)),
      wall_(std::move(wall)),
      started_(monotonic_()),
      last_mark_(started_),
      path_(channels_base_dir / kCheckLogFileName) {}

CheckLog::~CheckLog() {
  const auto since_epoch = wall_().time_since_epoch();
  const int64_t seconds =
      since_epoch.count() > 0
          ? std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count()
          : 0;
  std::string text = fmt::format("@{}\n", seconds);
  for (const std::string& line : lines_) {
    text += line;
    text += '\n';
  }
  text += fmt::format("t {:.2f}\n", seconds_between(started_, monotonic_()));
  (void)write_file_atomic(path_, text);
}

void CheckLog::mark(CheckLine line) {
  const Instant now = monotonic_();
  lines_.push_back(
      fmt::format("{} {:.2f}", static_cast<char>(line), seconds_between(last_mark_, now)));
  last_mark_ = now;
}

void CheckLog::probe_line(std::string_view text) {
  lines_.push_back(fmt::format("{} {}", static_cast<char>(CheckLine::kProbes), text));
}

}  // namespace qz::patch

// The progress a patch run reports, and the throttles that keep it to what a page can show:
//   - "overall" only when the whole percentage of the current phase has risen since the last one
//     sent, or when the phase is complete (processed >= total);
//   - during a download phase one download at a time is featured: only it sends "downloadFile",
//     in steps of at least 5 percentage points (and once at 100 %); when it finishes, no other
//     download can become featured for 300 ms;
//   - each finished download sends "overall" with "Downloading {done}/{total}..." under the same
//     rule, and always for the last one.
// So a phase sends at most 101 "overall" messages plus one per call at completion, and a featured
// download at most 21 "downloadFile" messages, however many callbacks the transfers make.
//
// Use: the run makes one sink on the page's channel when it starts and keeps it to its end; each
// file of a bulk download gets a DownloadReporter holding the sink, which the download manager
// calls as the transfer goes:
//
//   auto sink = std::make_shared<ProgressSink>(on_progress);
//   sink->emit_status("Verifying...");
//   sink->reset_overall_progress();                // each phase with "overall" starts at 0 %
//   sink->emit_overall_progress("Verifying...", done, total, path);
//   sink->emit_download_phase_start(blobs.size()); // only for a phase with files
//   auto reporter = std::make_shared<DownloadReporter>(sink, blob_name, game_path);
//   reporter->setup(content_length);               // 0 when unknown: never featured
//   reporter->progress(bytes_so_far);
//   reporter->done();                              // success or failure, once per file
//   sink->emit_download_file_cleared();            // after the results are collected
//
// Threads: the emit operations belong to the run's task. Reporters may be called from any number
// of threads at once (the manager runs up to 16 transfers), each reporter by one transfer at a
// time. `mu_` guards the featured download (its key, its last percentage and the pause) and is
// held while its "downloadFile" message is sent, so those leave in the order of their
// percentages. The counters are atomics: every finished download gets its own count, and two
// finishing together may both send "overall", possibly out of order (the page shows the latest).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "framework/channel.h"

namespace qz::patch {

class DownloadReporter;

class ProgressSink {
 public:
  // A sink with nothing sent yet: no download phase, no featured download, no pause. `clock`
  // times the pause after a featured download.
  explicit ProgressSink(framework::Channel channel,
                        MonotonicClock clock = system_monotonic_clock());
  ProgressSink(const ProgressSink&) = delete;
  ProgressSink& operator=(const ProgressSink&) = delete;

  // "status" with `text`.
  void emit_status(std::string_view text);
  // "overall" with the four values, unless `total` is 0, or processed < total and the whole
  // percentage (processed * 100 / total, the product saturating, at most 100) is not above the
  // last one sent in this phase.
  void emit_overall_progress(std::string_view status,
                             uint64_t processed,
                             uint64_t total,
                             std::string_view current_file);
  // Starts a phase of "overall" messages: the next is sent even at 0 %.
  void reset_overall_progress();
  // Starts a download phase of `files` files: the finished count, the featured download and the
  // pause start afresh, then "downloadPhaseStart" with `files`.
  void emit_download_phase_start(uint64_t files);
  // "downloadFile" with null: no featured download.
  void emit_download_file_cleared();

 private:
  friend class DownloadReporter;
  using Instant = std::chrono::steady_clock::time_point;

  std::atomic<uint64_t> download_total_{0};
  const framework::Channel channel_;
  const MonotonicClock clock_;
  std::mutex mu_;
  std::optional<std::string> featured_key_;  // under mu_
  std::optional<Instant> resume_at_;         // under mu_
  int64_t featured_percent_ = -1;            // under mu_
  std::atomic<int64_t> last_overall_percent_{-1};
  std::atomic<uint64_t> downloads_done_{0};
};

// The progress of one file of a bulk download, fed by the download manager. `key` (the blob
// name) identifies the file as the featured download; `display_name` (its game-relative path) is
// the "name" the page shows.
class DownloadReporter {
 public:
  DownloadReporter(std::shared_ptr<ProgressSink> sink, std::string key, std::string display_name);
  DownloadReporter(const DownloadReporter&) = delete;
  DownloadReporter& operator=(const DownloadReporter&) = delete;

  // The expected size in bytes; 0 when the manager does not know it (until then it is 0 too).
  void setup(uint64_t max);
  // `current` bytes have arrived. With a known size, the file may become the featured download
  // (when there is none and no pause runs) and, while featured, sends "downloadFile" with
  // current * 100 / max whole percent (saturating, at most 100) as a fraction, in steps of at
  // least 5 points and once at 100.
  void progress(uint64_t current);
  // The manager's status text for the file: the page shows none, so it is dropped.
  void set_message(std::string_view message);
  // The file's transfer has ended: counted, "Downloading {done}/{total}..." as "overall", and when
  // it was featured, no download is until a 300 ms pause has passed.
  void done();

  const std::string& key() const { return key_; }
  const std::string& display_name() const { return display_name_; }
  // The expected size given to setup(), 0 before.
  uint64_t max() const { return max_.load(); }

 private:
  std::atomic<uint64_t> max_{0};
  const std::string display_name_;
  const std::shared_ptr<ProgressSink> sink_;
  const std::string key_;
};

// The pause after a featured download finished, before another may become featured.
inline constexpr std::chrono::milliseconds kFeaturedPause{300};
// The smallest rise of a featured download's percentage that is sent (besides reaching 100).
inline constexpr int64_t kFeaturedStep = 5;

}  // namespace qz::patch

#include "patch/progress_sink.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "patch/patch_progress.h"

namespace qz::patch {
namespace {

// part * 100 / whole as a whole percentage, the product saturating at 2^64 - 1, at most 100.
// `whole` is not 0.
int64_t percent_of(uint64_t part, uint64_t whole) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(part, uint64_t{100}, &product))
    product = std::numeric_limits<uint64_t>::max();
  return static_cast<int64_t>(std::min<uint64_t>(product / whole, 100));
}

}  // namespace

ProgressSink::ProgressSink(framework::Channel channel, MonotonicClock clock)
    : channel_(std::move(channel)), clock_(std::move(clock)) {}

void ProgressSink::emit_status(std::string_view text) {
  emit_patch_progress(channel_, progress::Status{std::string(text)});
}

void ProgressSink::emit_overall_progress(std::string_view status,
                                         uint64_t processed,
                                         uint64_t total,
                                         std::string_view current_file) {
  if (total == 0)
    return;
  const int64_t percent = percent_of(processed, total);
  if (processed < total && percent <= last_overall_percent_.load())
    return;
  last_overall_percent_.store(percent);
  emit_patch_progress(channel_, progress::Overall{std::string(status), processed, total,
                                                  std::string(current_file)});
}

void ProgressSink::reset_overall_progress() {
  last_overall_percent_.store(-1);
}

void ProgressSink::emit_download_phase_start(uint64_t files) {
  downloads_done_.store(0);
  download_total_.store(files);
  last_overall_percent_.store(-1);
  {
    std::lock_guard lock(mu_);
    featured_key_.reset();
    resume_at_.reset();
    featured_percent_ = -1;
  }
  emit_patch_progress(channel_, progress::DownloadPhaseStart{files});
}

void ProgressSink::emit_download_file_cleared() {
  emit_patch_progress(channel_, progress::DownloadFile{});
}

DownloadReporter::DownloadReporter(std::shared_ptr<ProgressSink> sink,
                                   std::string key,
                                   std::string display_name)
    : display_name_(std::move(display_name)), sink_(std::move(sink)), key_(std::move(key)) {}

void DownloadReporter::setup(uint64_t max) {
  max_.store(max);
}

void DownloadReporter::progress(uint64_t current) {
  const uint64_t max = max_.load();
  if (max == 0)
    return;
  ProgressSink& sink = *sink_;
  std::lock_guard lock(sink.mu_);
  if (!sink.featured_key_) {
    if (sink.resume_at_ && sink.clock_() < *sink.resume_at_)
      return;
    sink.resume_at_.reset();
    sink.featured_key_ = key_;
    sink.featured_percent_ = -1;
  }
  if (*sink.featured_key_ != key_)
    return;
  const int64_t percent = percent_of(current, max);
  const int64_t last = sink.featured_percent_;
  if (percent < last + kFeaturedStep && !(percent == 100 && last < 100))
    return;
  sink.featured_percent_ = percent;
  emit_patch_progress(sink.channel_, progress::DownloadFile{progress::FeaturedDownload{
                                         display_name_, static_cast<double>(percent) / 100.0}});
}

void DownloadReporter::set_message(std::string_view) {}

void DownloadReporter::done() {
  ProgressSink& sink = *sink_;
  const uint64_t done = sink.downloads_done_.fetch_add(1) + 1;
  const uint64_t total = sink.download_total_.load();
  sink.emit_overall_progress(fmt::format("Downloading {}/{}...", done, total), done, total, "");
  std::lock_guard lock(sink.mu_);
  if (sink.featured_key_ == key_) {
    sink.featured_key_.reset();
    sink.featured_percent_ = -1;
    sink.resume_at_ = sink.clock_() + kFeaturedPause;
  }
}

}  // namespace qz::patch

#include "patch/bulk_download.h"

#include <fmt/format.h>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_set>
#include <utility>

#include "app/patcher_state.h"
#include "base/atomic_file.h"
#include "base/download_pipeline.h"
#include "base/hash.h"
#include "base/runtime.h"
#include "gamefiles/names.h"
#include "gamefiles/root_dir.h"
#include "gamefiles/vault.h"
#include "patch/root_file_target.h"

namespace qz::patch {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using gamefiles::OsError;
using gamefiles::OsResult;
using gamefiles::RootDir;

// Threads that flush and name finished files while the transfers go on: flushing a new file
// costs milliseconds of waiting for the disk, far longer than receiving a small one.
constexpr size_t kCommitThreads = 16;

// Jobs run on a few threads of their own; dropping the queue runs what is queued and joins.
class CommitQueue {
 public:
  explicit CommitQueue(size_t threads) {
    for (size_t i = 0; i < threads; ++i)
      threads_.emplace_back([this] { work(); });
  }
  CommitQueue(const CommitQueue&) = delete;
  CommitQueue& operator=(const CommitQueue&) = delete;
  ~CommitQueue() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_)
      thread.join();
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
        if (jobs_.empty())
          return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;  // under mu_
  bool closing_ = false;                    // under mu_
  std::vector<std::thread> threads_;
};

// "bytes {start}-{end}/{total}" of a 206 answer; the total may be "*" (unknown).
struct ContentRange {
  uint64_t start = 0;
  std::optional<uint64_t> total;
};

std::optional<ContentRange> parse_content_range(std::string_view text) {
  constexpr std::string_view kUnit = "bytes ";
  if (!text.starts_with(kUnit))
    return std::nullopt;
  text.remove_prefix(kUnit.size());
  const size_t dash = text.find('-');
  const size_t slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
    return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<uint64_t> {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
      return std::nullopt;
    return value;
  };
  std::optional<uint64_t> start = number(text.substr(0, dash));
  if (!start || !number(text.substr(dash + 1, slash - dash - 1)))
    return std::nullopt;
  std::string_view total = text.substr(slash + 1);
  if (total == "*")
    return ContentRange{*start, std::nullopt};
  std::optional<uint64_t> known = number(total);
  if (!known)
    return std::nullopt;
  return ContentRange{*start, *known};
}

// One body on its way into the download folder, over one request or, resumed, several.
struct Attempt {
  Attempt(RootFileTarget file, std::span<const uint8_t> expected_sha1)
      : target(std::move(file)),
        length("the body's length is not the announced one"),
        digest(expected_sha1, "the body does not have the expected digest"),
        pipeline(target, {&length, &digest}) {}
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  RootFileTarget target;
  download::AnnouncedLength length;
  download::DigestMatch<Sha1Hasher> digest;
  download::Pipeline pipeline;
  uint64_t received = 0;
  std::optional<uint64_t> size;  // the whole file's length, as announced
};

// One entry from its first attempt to its result.
struct Fetch {
  size_t index = 0;
  const BulkEntry* entry = nullptr;
  int attempts = 0;
  std::unique_ptr<Attempt> attempt{};
  // Set when the download's own hooks refused the answer: why, in the entry's words.
  std::optional<DownloadFailure> refusal{};
};

DownloadFailure download_failure(std::string_view url, std::string_view cause) {
  return DownloadFailure{.kind = DownloadFailure::Kind::kDownload,
                         .description = fmt::format("Download failed for {}: {}", url, cause)};
}

DownloadFailure file_failure(OsError error) {
  return DownloadFailure{.kind = DownloadFailure::Kind::kFileCreation,
                         .description = "File creation failed: " + error.text,
                         .file_error = std::move(error)};
}

class BulkRun {
 public:
  BulkRun(const std::vector<BulkEntry>& entries,
          const RootDir& folder,
          const http::Client& client,
          const BulkSettings& settings,
          std::function<bool()> stopped)
      : folder_(folder),
        settings_(settings),
        stopped_(std::move(stopped)),
        batch_(client, settings.in_flight),
        fetches_(entries.size()),
        results_(entries.size()),
        commits_(std::in_place, kCommitThreads) {
    for (size_t i = 0; i < entries.size(); ++i)
      fetches_[i] = Fetch{.index = i, .entry = &entries[i], .attempts = 0};
  }

  std::vector<BulkResult> run() {
    for (Fetch& fetch : fetches_)
      start(fetch, {});
    batch_.run(stopped_);
    commits_.reset();  // every commit has ended
    std::vector<BulkResult> results;
    results.reserve(results_.size());
    for (std::optional<BulkResult>& result : results_)
      results.push_back(std::move(*result));
    return results;
  }

 private:
  void start(Fetch& fetch, Clock::time_point when) {
    ++fetch.attempts;
    http::Request request = http::Request::get(fetch.entry->url);
    if (fetch.attempt && fetch.attempt->received > 0)
      request.header("Range", fmt::format("bytes={}-", fetch.attempt->received));
    request.cancelled = stopped_;
    request.on_headers = [this, &fetch](const http::Response& head) {
      return on_headers(fetch, head);
    };
    request.on_chunk = [this, &fetch](std::span<const uint8_t> chunk, std::optional<uint64_t>) {
      return on_chunk(fetch, chunk);
    };
    batch_.add(
        std::move(request),
        [this, &fetch](Result<http::Response> answer) { finished(fetch, std::move(answer)); },
        when);
  }

  Result<void> refuse(Fetch& fetch, DownloadFailure failure) {
    fetch.refusal = std::move(failure);
    return fail(fetch.refusal->description);
  }

  DownloadFailure verification_failure(const Fetch& fetch) {
    DownloadFailure failure{
        .kind = DownloadFailure::Kind::kVerification,
        .description = fmt::format("Verification failed for {}", fetch.entry->url)};
    if (fetch.attempt) {
      if (OsResult<void> readable = fetch.attempt->target.probe(); !readable)
        failure.file_error = std::move(readable.error());
    }
    return failure;
  }

  void report_size(const Fetch& fetch) {
    if (fetch.entry->reporter)
      fetch.entry->reporter->setup(fetch.attempt->size.value_or(0));
  }

  Result<void> on_headers(Fetch& fetch, const http::Response& head) {
    if (!head.ok())
      return {};  // no body comes to the sink; the status decides in finished()
    Attempt* resumed = fetch.attempt && fetch.attempt->received > 0 ? fetch.attempt.get() : nullptr;
    if (resumed && head.status == 206) {
      std::optional<ContentRange> range =
          parse_content_range(head.header("Content-Range").value_or(""));
      if (range && range->start == resumed->received && range->total &&
          (!resumed->size || resumed->size == range->total)) {
        resumed->size = range->total;
        report_size(fetch);
        return {};
      }
      fetch.attempt.reset();
      return refuse(fetch, download_failure(fetch.entry->url,
                                            "the partial answer does not continue the file"));
    }
    // A whole body: the file starts afresh.
    fetch.attempt.reset();
    const std::string& name = fetch.entry->name;
    OsResult<RootFileTarget> target =
        RootFileTarget::create(folder_, name, name + std::string(kAtomicTempSuffix),
                               RootFileTarget::Commit::kKeepExisting);
    if (!target)
      return refuse(fetch, file_failure(std::move(target.error())));
    fetch.attempt = std::make_unique<Attempt>(std::move(*target), fetch.entry->expected_sha1);
    fetch.attempt->size = head.content_length;
    report_size(fetch);
    return {};
  }

  Result<void> on_chunk(Fetch& fetch, std::span<const uint8_t> chunk) {
    Attempt& attempt = *fetch.attempt;
    if (Result<void> fed = attempt.pipeline.feed(chunk, attempt.size); !fed) {
      if (const std::optional<OsError>& error = attempt.target.error())
        return refuse(fetch, file_failure(*error));
      return refuse(fetch, verification_failure(fetch));
    }
    attempt.received += chunk.size();
    if (fetch.entry->reporter)
      fetch.entry->reporter->progress(attempt.received);
    return {};
  }

  void finished(Fetch& fetch, Result<http::Response> answer) {
    const std::string& url = fetch.entry->url;
    if (std::optional<DownloadFailure> refusal = std::exchange(fetch.refusal, std::nullopt)) {
      // A refused partial answer has dropped the file already; a check or a write ends it too.
      if (refusal->kind != DownloadFailure::Kind::kDownload)
        fetch.attempt.reset();
      const bool retry = refusal->kind != DownloadFailure::Kind::kFileCreation;
      return retry_or_end(fetch, std::move(*refusal), retry);
    }
    if (!answer) {
      // A broken transfer keeps what it received, to go on from there.
      return retry_or_end(fetch, download_failure(url, answer.error()), true);
    }
    if (!answer->ok()) {
      const long status = answer->status;
      // 416: the server has no more bytes than we hold, so they are not its file: start over.
      if (status == 416)
        fetch.attempt.reset();
      const bool retry = status >= 500 || status == 429 || status == 416;
      return retry_or_end(fetch, download_failure(url, http::status_text(status)), retry);
    }
    if (!fetch.attempt || !fetch.attempt->pipeline.verdict()) {
      DownloadFailure failure = verification_failure(fetch);
      fetch.attempt.reset();
      return retry_or_end(fetch, std::move(failure), true);
    }
    std::shared_ptr<Attempt> passed(std::move(fetch.attempt));
    commits_->post([this, &fetch, passed] {
      Result<void> committed = passed->pipeline.commit();
      if (committed)
        results_[fetch.index] = BulkResult();
      else
        results_[fetch.index] = std::unexpected(file_failure(
            passed->target.error().value_or(OsError::without_code(committed.error()))));
      if (fetch.entry->reporter)
        fetch.entry->reporter->done();
    });
  }

  void retry_or_end(Fetch& fetch, DownloadFailure failure, bool retryable) {
    if (retryable && fetch.attempts < settings_.attempts && !stopped_()) {
      std::chrono::milliseconds delay{0};
      if (!settings_.retry_delays.empty())
        delay = settings_.retry_delays[std::min(static_cast<size_t>(fetch.attempts - 1),
                                                settings_.retry_delays.size() - 1)];
      start(fetch, Clock::now() + delay);
      return;
    }
    fetch.attempt.reset();
    results_[fetch.index] = std::unexpected(std::move(failure));
    if (fetch.entry->reporter)
      fetch.entry->reporter->done();
  }

  const RootDir& folder_;
  const BulkSettings& settings_;
  const std::function<bool()> stopped_;
  http::Batch batch_;
  std::vector<Fetch> fetches_;
  // One slot an entry, filled once: by the transfers' thread for a failure, by a commit thread
  // for a file that passed its checks. Read only after the commit threads are joined.
  std::vector<std::optional<BulkResult>> results_;
  std::optional<CommitQueue> commits_;
};

Result<void> check_definition(const std::vector<BulkEntry>& entries) {
  std::unordered_set<std::string_view> urls;
  std::unordered_set<std::string_view> names;
  for (const BulkEntry& entry : entries) {
    if (Result<void> name = gamefiles::check_blob_name(entry.name); !name)
      return fail("Download definition: " + name.error());
    if (!urls.insert(entry.url).second)
      return fail(fmt::format("Download definition: the address {} is given twice", entry.url));
    if (!names.insert(entry.name).second)
      return fail(fmt::format("Download definition: the file name {} is given twice", entry.name));
  }
  return {};
}

Result<std::vector<BulkResult>> run_bulk(const std::vector<BulkEntry>& entries,
                                         const fs::path& folder,
                                         const std::function<bool()>& stopped,
                                         const BulkSettings& settings) {
  OsResult<RootDir> root = RootDir::open(folder);
  if (!root)
    return fail(fmt::format("Setup error: {}: {}", folder.string(), root.error().text));
  if (Result<void> defined = check_definition(entries); !defined)
    return fail(std::move(defined.error()));
  // Best effort: a leftover that cannot be removed only takes room, and is replaced when its
  // blob is fetched again.
  (void)sweep_temporaries(folder, kAtomicTempSuffix);
  Result<http::Client> client = http::Client::create(settings.client);
  if (!client)
    return fail("Setup error: " + client.error());
  BulkRun run(entries, *root, *client, settings, stopped);
  return run.run();
}

}  // namespace

std::string game_file_url(const app::PatcherState& state, std::string_view blob) {
  return fmt::format("{}/{}", state.game_file_base_url.reveal().view(), blob);
}

Result<std::vector<BulkResult>> download_files_bulk(Runtime& runtime,
                                                    std::vector<BulkEntry> entries,
                                                    const fs::path& folder,
                                                    std::shared_ptr<const std::atomic<bool>> cancel,
                                                    BulkSettings settings) {
  std::function<bool()> stopped = [&runtime, cancel] {
    return (cancel && cancel->load()) || runtime.shutting_down();
  };
  auto job = [&] { return run_bulk(entries, folder, stopped, settings); };
  auto task = std::make_shared<std::packaged_task<Result<std::vector<BulkResult>>()>>(job);
  std::future<Result<std::vector<BulkResult>>> outcome = task->get_future();
  // The task is held by the pool alone: dropped there unrun, it breaks its promise.
  runtime.spawn_blocking([task = std::move(task)] { (*task)(); });
  try {
    return outcome.get();
  } catch (const std::future_error&) {
    // The runtime dropped the task: it is shutting down, so the batch ends at once, cancelled.
    return job();
  }
}

}  // namespace qz::patch

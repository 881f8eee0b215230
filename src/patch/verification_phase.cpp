/*
 * Hands the expected files to several worker threads and, after joining them, folds their per-file
 * checks into the caller's FileDecisions. The folding runs on the calling thread alone and needs
 * no locks. Its order matters: failures, cancellation, blocked files and undeletable blobs return
 * before the first plan entry is made. Suspect blobs are gathered over the whole list before
 * downloads and installs are chosen, because one path's finding can change the outcome for another
 * path with the same blob.
 */
#include "patch/verification_phase.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "gamefiles/path_rules.h"
#include "gamefiles/root_dir.h"
#include "gamefiles/vault.h"
#include "patch/download_messages.h"
#include "patch/verify_worker.h"

namespace qz::patch {

namespace {

using gamefiles::ReplaceErrorClass;

constexpr std::string_view kVerifyingStatus = "Verifying...";
constexpr std::string_view kFullVerifyingStatus = "Verifying integrity (will take longer)...";
constexpr auto kWatchInterval = std::chrono::milliseconds(50);

// Wakes the watching thread when the last worker ends.
struct Finish {
  std::mutex mu;
  std::condition_variable cv;
  size_t ended = 0;  // under mu

  void one_ended() {
    std::lock_guard lock(mu);
    ++ended;
    cv.notify_all();
  }
};

}  // namespace

unsigned verification_thread_count() {
  unsigned processors = 0;
  cpu_set_t set;
  // Counts only the processors this process may use. The call fails when the kernel's mask does
  // not fit cpu_set_t, and the count then stays 0 for the fallback.
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    processors = static_cast<unsigned>(CPU_COUNT(&set));
  if (processors == 0)
    processors = std::thread::hardware_concurrency();
  if (processors == 0)
    return 4;
  // For example 2 processors give 4 threads, 6 give 6 and 32 give 8.
  return std::clamp(processors, 4u, 8u);
}

Result<PhaseEnd> run_verification_phase(PatchRun& run, FileDecisions& decisions) {
  ProgressSink& sink = *run.sink;
  sink.emit_status(kVerifyingStatus);
  sink.reset_overall_progress();
  const std::string_view label = run.full_verify ? kFullVerifyingStatus : kVerifyingStatus;

  const uint64_t phase_start = [] {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return gamefiles::windows_file_time(since.count() / 1'000'000'000,
                                        static_cast<uint32_t>(since.count() % 1'000'000'000));
  }();
  decisions.phase_start = phase_start;

  VerifyWorkList list(run.expected_hashes.begin(), run.expected_hashes.end());
  const uint64_t total = list.size();
  const unsigned thread_count = verification_thread_count();

  // A missing vault or game directory: every blob is missing, no copy is present.
  gamefiles::OsResult<gamefiles::RootDir> vault = gamefiles::RootDir::open(run.state.vault_dir);
  gamefiles::OsResult<gamefiles::RootDir> game = gamefiles::RootDir::open(run.game_dir);
  gamefiles::BlobsToRepair repair(run.state.verification);
  // Holds the addresses of vault and game in this frame, or null when a directory could not be
  // opened, so nothing may return between the first thread's start and the joins.
  VerifyJob job{.encrypted_entries = run.manifest.encrypted_entries,
                .game_dir = game ? &*game : nullptr,
                .vault = vault ? &*vault : nullptr,
                .verification = run.state.verification,
                .repair = repair,
                .virtualize = run.virtualize,
                .full_verify = run.full_verify,
                .reset = run.reset,
                .phase_start = phase_start,
                .token = run.token.get(),
                .own_hashes = run.manifest.own_hashes};

  const std::atomic<bool>& cancel = *run.state.cancel;
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> done{0};
  // One slot a thread, sized before the threads start: each thread writes only its own slot, so no
  // lock is needed, and the slots are read after the joins.
  std::vector<WorkerResult> results(thread_count);
  Finish finish;
  std::vector<std::thread> threads;
  std::optional<std::string> failure;
  for (unsigned i = 0; i < thread_count; ++i) {
    try {
      threads.emplace_back([&, i] {
        try {
          results[i] = verify_worker(cancel, next, list, job, done, i);
        } catch (const std::exception& error) {
          // An exception leaving a thread's function would end the process, so it is kept as this
          // slot's failure and the other workers are told to stop.
          job.stop.store(true);
          results[i].failure = error.what();
        }
        finish.one_ended();
      });
    } catch (const std::exception& error) {
      // Threads already started still have to be joined, so the loop only breaks off;
      // threads.size() then counts just those started, and the watcher waits for no others.
      job.stop.store(true);
      failure = error.what();
      break;
    }
  }

  // Watch until every started thread has ended, then join them all.
  for (;;) {
    bool all_ended = false;
    {
      std::unique_lock lock(finish.mu);
      all_ended =
          finish.cv.wait_for(lock, kWatchInterval, [&] { return finish.ended == threads.size(); });
    }
    // Sent without the lock, so a slow sink does not hold up a worker that is ending. With 3 files
    // done the message names list[2], which need not be the file finished last.
    if (const uint64_t so_far = done.load(); so_far > 0 && so_far <= total)
      sink.emit_overall_progress(label, so_far, total, list[so_far - 1].first);
    if (all_ended)
      break;
  }
  for (std::thread& thread : threads)
    thread.join();

  // A failure to start a thread comes first, then that of the lowest-numbered worker; either is
  // reported even if the run was cancelled too.
  for (const WorkerResult& result : results) {
    if (!failure && result.failure)
      failure = result.failure;
  }
  if (failure)
    return std::unexpected("Verification failed: " + *failure);

  // A position no worker reported keeps a default FileCheck, which is why a cancelled run returns
  // before these are read.
  std::vector<FileCheck> checks(total);
  for (WorkerResult& result : results) {
    for (auto& [index, check] : result.checks)
      checks[index] = std::move(check);
  }
  if (cancel.load())
    return PhaseEnd::kEnded;
  sink.emit_overall_progress(label, total, total, "");

  // Files the system would not let us read, then damaged blobs that could not be removed: both
  // stop the run before anything is downloaded or installed.
  const auto is_blocked = [](const FileCheck& check) { return check.blocked.has_value(); };
  // Searched in list order, so the file named does not depend on which thread met it first. With
  // positions 0, 1 and 2 blocked, further is 2.
  if (auto first = std::ranges::find_if(checks, is_blocked); first != checks.end()) {
    const size_t at = static_cast<size_t>(first - checks.begin());
    const size_t further = static_cast<size_t>(std::count_if(first + 1, checks.end(), is_blocked));
    const std::string& path = list[at].first;
    const std::string name = further == 0 ? path : several_files_text(path, further);
    return std::unexpected(
        blocked_file_message(*first->blocked, name, run.state.channels_base_dir));
  }
  for (size_t i = 0; i < total; ++i) {
    if (const auto& error = checks[i].removal_error) {
      return std::unexpected(replace_failure_message(gamefiles::classify_replace_error(*error),
                                                     list[i].first, *error,
                                                     run.state.channels_base_dir));
    }
  }

  const std::unordered_set<std::string> suspects =
      collect_suspect_blobs(checks, list, run.manifest.encrypted_entries);
  std::unordered_set<std::string> queued;
  std::unordered_set<std::string> repairs;
  std::vector<std::filesystem::path> unreadable;
  for (size_t i = 0; i < total; ++i) {
    const auto& [path, expected] = list[i];
    FileCheck& check = checks[i];
    const auto encrypted = run.manifest.encrypted_entries.find(path);
    const bool is_encrypted = encrypted != run.manifest.encrypted_entries.end();
    const std::string& blob = is_encrypted ? encrypted->second.encrypted_name : expected;
    const bool suspect = suspects.contains(blob);
    const bool to_repair = repair.contains(blob);

    decisions.referenced.insert(blob);
    if (to_repair && repairs.insert(blob).second)
      decisions.repairs.push_back(blob);
    decisions.hashed += check.hashed;
    decisions.probes += check.probes;
    for (auto& failed : check.probe_failures)
      unreadable.push_back(std::move(failed));

    // A later path with the same blob finds it in queued, so the first path in list order names
    // the entry. A malformed blob name returns from here with decisions partly filled, so a caller
    // must not use them after an error.
    if ((suspect || !check.blob_kept) && !queued.contains(blob)) {
      Result<std::vector<uint8_t>> digest = gamefiles::blob_digest(blob);
      if (!digest)
        return std::unexpected(std::move(digest.error()));
      decisions.downloads.push_back(BulkEntry{
          .url = game_file_url(run.state, blob),
          .name = blob,
          .expected_sha1 = std::move(*digest),
          .reporter = std::make_shared<DownloadReporter>(run.sink, blob, path),
      });
      decisions.download_pairs.emplace_back(blob, path);
      queued.insert(blob);
    }

    // Encrypted files are reached through the map and do not join the install list. Two paths with
    // the same normalized form share one entry, and the later one wins.
    if (is_encrypted) {
      decisions.encrypted_map_entries.insert_or_assign(
          gamefiles::normalize_rule_path(path),
          gamefiles::VfsEncrypted{
              .key = encrypted->second.key, .plain_hash = expected, .encrypted_name = blob});
      continue;
    }
    const gamefiles::RulePath rule(path);
    // Four cases leave a file alone: a protected file in a virtualized run, a link to a verified
    // blob, a player's edit, and a user file that exists. A suspect blob overrides the second and
    // third only, a blob to repair the third only.
    const bool keep = (run.virtualize && gamefiles::is_protected_file(rule)) ||
                      (check.blob_verified && !suspect && check.linked) ||
                      (check.unsaved_edit && !suspect && !to_repair) ||
                      (gamefiles::is_user_file(rule) && check.game_copy_present);
    if (!keep)
      decisions.install_list.emplace_back(path, expected);
  }

  run.log.count(CheckLine::kFiles, total);
  run.log.count(CheckLine::kThreads, thread_count);
  run.log.count(CheckLine::kHashed, decisions.hashed);
  run.log.mark(CheckLine::kVerified);

  if (run.token) {
    // A run that already repaired the grants does not do so again. The second probe leaves in
    // unreadable only the paths that still fail, and that remainder is counted.
    if (!unreadable.empty() && !run.repair) {
      if (run.state.sandbox)
        run.state.sandbox->grant_game_user_dirs(run.state.vault_dir, run.token->sid(), run.game_dir,
                                                /*repair=*/true);
      platform::probe_sandbox_reads(unreadable, *run.token);
      run.log.mark(CheckLine::kGrantsRepaired);
    }
    decisions.unreadable = unreadable.size();
  }
  return PhaseEnd::kGoOn;
}

}  // namespace qz::patch

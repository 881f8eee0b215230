// The per-file check of a patch run's verification, as each verification thread runs it: claim
// the next file of the shared work list, look at its blob in the vault and at its copy in the
// game directory, and record what was found in a FileCheck. It downloads and installs nothing;
// the verification phase turns the FileChecks into the run's plans (verification_phase.h).
//
// Per file, in order:
//   A. one statx of the blob (vault / blob name): anything but a regular file, or no entry, is a
//      missing blob, never opened and never deleted;
//   B. for a plain file copied into the game directory, one statx of its game path; a missing
//      copy means the blob is hashed rather than trusted (the copy will be made from it);
//   C. the blob's verification record: when it still matches the statx (identity, size, time),
//      the blob is trusted without reading it, except for a random spot check whose chance rises
//      with the square of the record's age (recheck_probability), as long as the run's spot
//      checks have spent no more than kRehashBudgetNs across all threads;
//   D. otherwise the blob is hashed: a match writes a fresh record, a mismatch deletes the blob
//      once it is stored among the blobs to repair (gamefiles::remove_damaged_blob; a blob that
//      cannot be recorded, or deleted, and is still there is kept with its removal_error), and a
//      read the system refuses as infected or by policy is `blocked` and ends the file's check;
//      spot checks and full verifications also probe the sandbox's read access;
//   E. the game copy: deleted for encrypted files and, on a virtualised channel, protected ones;
//      otherwise whether it is present and the blob itself (linked), and for a moddable copy that
//      is neither, whether it holds the player's own edit (unsaved_edit).
// Records are gathered per thread and written in batches of one transaction each, the last batch
// when the thread ends. The threads take turns at writing (the job's `record_writes`): a thread
// whose batch is full while another writes keeps checking files and tries again after the next
// one, so no thread sleeps on the store's write lock while there is hashing to do.
//
// Failures: none as a whole. Every file problem ends in its FileCheck or is ignored; an exception
// while checking a file sets the job's `stop` (so every thread stops claiming) and is answered as
// the worker's `failure` text.
//
// Threads: every verification thread runs verify_worker with the same work list and job, which
// they only read, apart from the atomics: the claim and done counters, `rehash_nanos` and `stop`;
// `record_writes`, held by the thread writing records; and `repair`, which has its own lock.
// Two paths with one blob may be checked at the same time; each reports what it saw.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/sealed_partition.h"
#include "gamefiles/manifest_split.h"
#include "gamefiles/os_error.h"
#include "gamefiles/root_dir.h"
#include "gamefiles/vault.h"
#include "platform/sandbox.h"

namespace qz::patch {

// (manifest path as written, expected hash) per file, in the expected-hash map's order.
using VerifyWorkList = std::vector<std::pair<std::string, std::string>>;

// What one file's check found (flags are 0 or 1).
struct FileCheck {
  uint8_t game_copy_present = 0;
  uint8_t blob_verified = 0;
  uint8_t unsaved_edit = 0;
  uint32_t probes = 0;
  uint8_t blob_found = 0;
  uint8_t linked = 0;
  // Recording or deleting the bad blob failed and the blob is still there.
  std::optional<gamefiles::OsError> removal_error;
  // The blob path and/or game path the sandbox could not read.
  std::vector<std::filesystem::path> probe_failures;
  uint8_t hashed = 0;
  // Why the system refused to read the blob: as infected (kAntivirus) or by a policy (kPolicy);
  // nullopt when it was not blocked.
  std::optional<gamefiles::ReplaceErrorClass> blocked;
  // The blob stays in the vault: trusted, verified, or bad but impossible to delete.
  uint8_t blob_kept = 0;
};

// What every thread shares. The roots are null when the directory could not be opened (no vault
// yet: every blob is missing; no game directory: no copy is present).
struct VerifyJob {
  const std::map<std::string, gamefiles::EncryptedBlob>& encrypted_entries;
  const gamefiles::RootDir* game_dir = nullptr;
  const gamefiles::RootDir* vault = nullptr;
  app::SealedPartition verification;
  // Where a damaged blob is recorded before it is deleted.
  gamefiles::BlobsToRepair& repair;
  bool virtualize = false;
  bool full_verify = false;
  bool reset = false;
  // Nanoseconds spent on spot checks in this run, over all threads.
  std::atomic<uint64_t> rehash_nanos{0};
  // Windows file time taken just before the threads started.
  uint64_t phase_start = 0;
  const platform::SandboxToken* token = nullptr;
  // The manifest's own hashes, before mod overrides.
  const std::map<std::string, std::string>& own_hashes;
  // Set when a thread failed: no thread claims another file.
  std::atomic<bool> stop{false};
  // Held while a thread writes a batch of records.
  std::mutex record_writes{};
};

struct WorkerResult {
  // (work-list position, its check) in the order this thread took them.
  std::vector<std::pair<size_t, FileCheck>> checks;
  // Why this thread stopped early: an exception's text.
  std::optional<std::string> failure;
};

// Spot checks stop once more than this was spent on them, across all threads.
inline constexpr uint64_t kRehashBudgetNs = 2'999'999'999;
inline constexpr double kWeekSecs = 604'800;
// Records are written once this many are gathered and no other thread is writing (and when the
// thread ends).
inline constexpr size_t kRecordBatchSize = 256;

// The chance of re-reading a trusted blob: x = the record's age at `phase_start` in weeks (with
// its fraction, clamped to [0, 1]; a `last_verified` after `phase_start` counts a week), p =
// x^2 + 0.01. Both are Windows file times.
double recheck_probability(uint64_t phase_start, uint64_t last_verified);

// A thread's spot-check draws: xorshift64 seeded from the wall clock and the thread's index, so
// threads started at one instant draw apart.
class SpotCheckGenerator {
 public:
  SpotCheckGenerator(std::chrono::system_clock::time_point now, uint32_t thread_index);
  // The next u in [0, 1).
  double draw();
  uint64_t state() const { return state_; }

 private:
  uint64_t state_;
};

// Checks files of `list` from the shared `next` index until the list ends, `cancel` is seen
// (before the first file and after each) or the job's `stop` is set; raises `done` after each.
WorkerResult verify_worker(const std::atomic<bool>& cancel,
                           std::atomic<uint64_t>& next,
                           const VerifyWorkList& list,
                           VerifyJob& job,
                           std::atomic<uint64_t>& done,
                           uint32_t thread_index);

}  // namespace qz::patch

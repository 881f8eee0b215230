/*
 * Threads claim positions in a shared list by raising one atomic counter, check each file and hand
 * their results back by value, so the results need no lock. check_file settles the blob first and
 * the game copy second, because the verdict on the copy uses the metadata the blob step left
 * behind. A Thread object ties one worker's random generator and its pending records to the shared
 * job, and its destruction flushes those records. The globals at the top let a test fix the draws
 * or run a callback before each file.
 */
#include "patch/verify_worker.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/kv_store.h"
#include "gamefiles/cached_file.h"
#include "gamefiles/file_hash.h"
#include "gamefiles/file_tree.h"
#include "gamefiles/names.h"
#include "gamefiles/path_rules.h"
#include "gamefiles/vault.h"
#include "patch/verify_worker_testing.h"

namespace qz::patch {

namespace {

using gamefiles::FileFacts;
using gamefiles::FileKind;
using gamefiles::OsError;
using gamefiles::OsResult;
using gamefiles::ReplaceErrorClass;
using gamefiles::RootDir;

constexpr uint64_t kSeedMix = 0x2545f4914f6cdd1dull;
constexpr uint64_t kSeedBefore1970 = 0xbb728d283026a109ull;
constexpr uint64_t kThreadMix = 0x9e3779b97f4a7c15ull;
constexpr uint64_t kDrawMultiplier = 0x2545f4914f6cdd1dull;

// Test seams (verify_worker_testing.h).
std::atomic<bool> g_draw_pinned{false};
std::atomic<uint64_t> g_pinned_draw_bits{0};
std::atomic<bool> g_hook_armed{false};
std::mutex g_hook_mutex;
std::function<void(size_t, std::string_view)> g_hook;  // under g_hook_mutex

// Each of the three steps can be undone, so a non-zero state never becomes zero, while zero would
// stay zero for good. For example 1 becomes 0x2000001: only the left shift by 25 adds a bit.
uint64_t xorshift(uint64_t x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x;
}

void run_file_hook(size_t index, std::string_view path) {
  if (!g_hook_armed.load(std::memory_order_relaxed))
    return;
  // Called on a copy after the lock is released, so a hook that blocks in one thread does not keep
  // the others, or the scope that clears it, waiting on the mutex.
  std::function<void(size_t, std::string_view)> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  if (hook)
    hook(index, path);
}

// The records a thread confirmed, written a batch at a time; whatever is left goes when it ends.
// A full batch is written only when no other thread is writing (`turn`); otherwise it keeps
// growing and the write is tried again after the next record. A failed write is ignored: the
// blob is merely hashed again next time.
class RecordWriter {
 public:
  RecordWriter(const app::SealedPartition& partition, std::mutex& turn)
      : partition_(partition), turn_(turn) {}
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;
  // Waits for its turn, unlike add(), since no later record will come to retry the write. It also
  // runs while an exception unwinds verify_worker, so records gathered before the failure are
  // still handed to the store.
  ~RecordWriter() {
    if (batch_.empty())
      return;
    std::lock_guard lock(turn_);
    write();
  }

  void add(std::string_view blob, const gamefiles::CachedFile& record) {
    gamefiles::batch_cached_file(batch_, partition_, blob, record);
    if (batch_.size() < kRecordBatchSize)
      return;
    std::unique_lock lock(turn_, std::try_to_lock);
    if (lock.owns_lock())
      write();
  }

 private:
  // The caller must hold turn_. The batch is cleared even after a failed write, so a failing store
  // cannot make it grow without end.
  void write() {
    (void)partition_.partition.write(batch_);
    batch_.clear();
  }

  const app::SealedPartition& partition_;
  std::mutex& turn_;
  kv::WriteBatch batch_;
};

// The per-thread context of one file's check.
struct Thread {
  VerifyJob& job;
  SpotCheckGenerator generator;
  RecordWriter records;

  double draw() {
    if (g_draw_pinned.load(std::memory_order_relaxed))
      return std::bit_cast<double>(g_pinned_draw_bits.load());
    return generator.draw();
  }
};

bool readable(const OsResult<FileFacts>* facts) {
  return facts != nullptr && facts->has_value();
}

// Probes the sandbox's read access to the blob and, when it is there, the game copy.
void probe(const VerifyJob& job,
           std::string_view blob,
           const std::optional<std::string>& disk_path,
           const OsResult<FileFacts>* game_facts,
           FileCheck& check) {
  check.probes += 1;
  const std::filesystem::path blob_path = job.vault->path() / blob;
  if (!job.token->probe_path_read(blob_path).starts_with("OK"))
    check.probe_failures.push_back(blob_path);
  if (job.game_dir == nullptr || !disk_path)
    return;
  OsResult<FileFacts> looked = std::unexpected(OsError::without_code(""));
  if (game_facts == nullptr) {
    looked = job.game_dir->stat(*disk_path);
    game_facts = &looked;
  }
  if (!readable(game_facts))
    return;
  const std::filesystem::path game_path = job.game_dir->path() / *disk_path;
  if (!job.token->probe_path_read(game_path).starts_with("OK"))
    check.probe_failures.push_back(game_path);
}

FileCheck check_file(Thread& thread, const std::string& path, const std::string& expected) {
  const VerifyJob& job = thread.job;
  FileCheck check;

  const auto encrypted_entry = job.encrypted_entries.find(path);
  const bool encrypted = encrypted_entry != job.encrypted_entries.end();
  // An encrypted file's blob goes by its encrypted name, and that name is also what its digest is
  // compared with; expected then plays no part in the vault lookup.
  const std::string& blob = encrypted ? encrypted_entry->second.encrypted_name : expected;
  const Result<std::string> disk = gamefiles::manifest_disk_path(path);
  const std::optional<std::string> disk_path = disk ? std::optional(*disk) : std::nullopt;
  const gamefiles::RulePath rule(path);
  const bool served_from_vault = job.virtualize && gamefiles::is_protected_file(rule);
  const bool copied = !encrypted && !served_from_vault;

  // A. The blob: a regular file under a safe name, or missing.
  std::optional<FileFacts> blob_facts;
  if (job.vault != nullptr && gamefiles::check_blob_name(blob)) {
    OsResult<FileFacts> facts = job.vault->stat(blob);
    if (facts && facts->kind == FileKind::kRegular)
      blob_facts = *facts;
  }

  // The game copy's metadata, for B and E alike.
  std::optional<OsResult<FileFacts>> game_facts;
  if (copied && job.game_dir != nullptr && disk_path)
    game_facts = job.game_dir->stat(*disk_path);
  const OsResult<FileFacts>* game_facts_ptr = game_facts ? &*game_facts : nullptr;

  if (blob_facts) {
    check.blob_found = 1;
    // B. May the record be used?
    bool hash = job.full_verify || (copied && !readable(game_facts_ptr));
    bool spot_check = false;
    // C. The record.
    if (!hash) {
      std::optional<gamefiles::CachedFile> record =
          gamefiles::load_cached_file(job.verification, blob);
      if (!record || !gamefiles::record_matches(*record, *blob_facts)) {
        hash = true;
      } else {
        check.blob_verified = 1;
        // The budget is tested first, so once it is exceeded no number is drawn. Several threads
        // can pass this test before the first adds its time, so the total may end above the limit.
        if (job.rehash_nanos.load() <= kRehashBudgetNs &&
            recheck_probability(job.phase_start, record->last_verified) > thread.draw()) {
          hash = true;
          spot_check = true;
        }
      }
    }
    if (hash) {
      // D. Hash.
      const auto started = std::chrono::steady_clock::now();
      check.hashed = 1;
      OsResult<std::string> digest = gamefiles::sha1_file_hex(*job.vault, blob);
      if (digest) {
        if (*digest == blob) {
          check.blob_verified = 1;
          // The record carries the metadata read before hashing, so a blob whose size or time
          // changes during or after the read no longer matches it and is hashed again.
          thread.records.add(blob, gamefiles::CachedFile{blob_facts->id, blob_facts->size,
                                                         blob_facts->modified, job.phase_start});
        } else {
          check.blob_verified = 0;
        }
      } else {
        const ReplaceErrorClass error_class = gamefiles::classify_replace_error(digest.error());
        // The return comes before the deletion and before the game copy is examined, so a refused
        // blob stays on disk although blob_kept is 0. An ordinary read error goes on with
        // blob_verified as it stood.
        if (error_class != ReplaceErrorClass::kOrdinary) {
          check.blocked = error_class;
          return check;
        }
      }
      if ((spot_check || job.full_verify) && job.token != nullptr)
        probe(job, blob, disk_path, game_facts_ptr, check);
      if (spot_check) {
        const auto spent = std::chrono::steady_clock::now() - started;
        thread.job.rehash_nanos.fetch_add(static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()));
      }
      if (check.blob_verified) {
        check.blob_kept = 1;
      } else if (OsResult<void> removed =
                     gamefiles::remove_damaged_blob(*job.vault, job.repair, blob);
                 !removed && job.vault->stat(blob)) {
        // Reached only when a second stat still finds the blob. If another thread deleted it
        // meanwhile, the failed removal is not reported.
        check.blob_kept = 1;
        check.removal_error = std::move(removed.error());
      }
    } else {
      // D. Not hashed: the record vouches for the blob, which stays.
      check.blob_kept = 1;
    }
  }

  // E. The game copy.
  if (job.game_dir == nullptr || !disk_path)
    return check;
  if (!copied) {
    (void)gamefiles::remove_file_forced(*job.game_dir, *disk_path);
    return check;
  }
  // Holds a value here: copied, game_dir and disk_path are the same three conditions under which
  // the stat was made.
  const OsResult<FileFacts>& copy = *game_facts;
  if (!copy)
    return check;
  check.game_copy_present = 1;
  check.linked = blob_facts && copy->id == blob_facts->id ? 1 : 0;
  if (check.linked || job.reset ||
      gamefiles::moddable_rule_for(rule) == gamefiles::ModdableKind::kNotModdable)
    return check;
  OsResult<std::string> digest = gamefiles::sha1_file_hex(*job.game_dir, *disk_path);
  if (!digest || *digest == expected)
    return check;
  // With a mod override, expected is the mod's hash, so a copy still holding the manifest's own
  // content would differ without being the player's work.
  const auto own = job.own_hashes.find(path);
  if (own != job.own_hashes.end() && own->second == *digest)
    return check;
  if (job.vault != nullptr && gamefiles::check_blob_name(*digest) && job.vault->stat(*digest))
    return check;
  check.unsaved_edit = 1;
  return check;
}

}  // namespace

double recheck_probability(uint64_t phase_start, uint64_t last_verified) {
  double age = kWeekSecs;
  // Tested before the unsigned subtraction, which would wrap for a later last_verified. The
  // division by 1e7 turns 100 ns ticks into seconds; half a week gives x = 0.5 and a chance of
  // 0.26.
  if (last_verified <= phase_start)
    age = static_cast<double>(phase_start - last_verified) / 1e7;
  const double x = std::clamp(age / kWeekSecs, 0.0, 1.0);
  // At a full week the sum is 1.01, above every draw below 1, so such a record is always re-read
  // while budget remains.
  return x * x + 0.01;
}

SpotCheckGenerator::SpotCheckGenerator(std::chrono::system_clock::time_point now,
                                       uint32_t thread_index) {
  const auto since = now.time_since_epoch();
  uint64_t t = kSeedBefore1970;
  if (since.count() >= 0) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    t = static_cast<uint64_t>(nanos) ^ kSeedMix;
  }
  const uint64_t seed = t ^ (uint64_t{thread_index} * kThreadMix);
  // Setting the lowest bit keeps the seed from being zero, a state xorshift would never leave.
  state_ = xorshift(seed | 1);
}

double SpotCheckGenerator::draw() {
  state_ = xorshift(state_);
  // The multiplication scrambles the output only and wraps modulo 2^64. The shift leaves 53 bits,
  // which a double holds exactly, so the largest result is 1 - 2^-53.
  return static_cast<double>((state_ * kDrawMultiplier) >> 11) * 0x1.0p-53;
}

WorkerResult verify_worker(const std::atomic<bool>& cancel,
                           std::atomic<uint64_t>& next,
                           const VerifyWorkList& list,
                           VerifyJob& job,
                           std::atomic<uint64_t>& done,
                           uint32_t thread_index) {
  WorkerResult result;
  if (cancel.load() || job.stop.load())
    return result;
  try {
    Thread thread{job, SpotCheckGenerator(std::chrono::system_clock::now(), thread_index),
                  RecordWriter(job.verification, job.record_writes)};
    for (;;) {
      // Each thread that reaches the end claims one position too many: four threads over 600 files
      // leave next at 604.
      const uint64_t index = next.fetch_add(1);
      if (index >= list.size())
        break;
      const auto& [path, expected] = list[index];
      run_file_hook(index, path);
      result.checks.emplace_back(index, check_file(thread, path, expected));
      done.fetch_add(1);
      // Tested after the check, not after the claim, so a claimed file is not left without a
      // result.
      if (cancel.load() || job.stop.load())
        break;
    }
  } catch (const std::exception& error) {
    job.stop.store(true);
    result.failure = error.what();
  } catch (...) {
    job.stop.store(true);
    result.failure = "unknown exception";
  }
  return result;
}

ScopedSpotCheckDraw::ScopedSpotCheckDraw(double u) {
  // The value is stored before the flag that makes draw() use it.
  g_pinned_draw_bits.store(std::bit_cast<uint64_t>(u));
  g_draw_pinned.store(true);
}

ScopedSpotCheckDraw::~ScopedSpotCheckDraw() {
  g_draw_pinned.store(false);
}

ScopedVerifyFileHook::ScopedVerifyFileHook(std::function<void(size_t, std::string_view)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(hook);
  g_hook_armed.store(true);
}

ScopedVerifyFileHook::~ScopedVerifyFileHook() {
  std::lock_guard lock(g_hook_mutex);
  g_hook_armed.store(false);
  g_hook = nullptr;
}

}  // namespace qz::patch

// The bulk download of a patch run: every blob the run needs, fetched side by side into the vault.
//
// Each entry streams through the download pipeline (base/download_pipeline.h) into a temporary
// "{name}.qztmp" in the download folder, its SHA-1 and the announced length checked while the
// bytes arrive; only a body that passes both is flushed and renamed to its name, never over a
// file already there (a file at a blob name is that blob). Blobs get ordinary permissions (0644
// before the umask). Temporaries of an earlier, interrupted batch are swept before it starts, and
// a failed entry leaves none.
//
// The transfers run on one thread through an http::Batch of a client of the download's own: at
// most 16 at once over at most 16 connections kept open between files. A slow link is never cut
// short by a time limit: only the client's low-speed abort (under a byte a second for 30 s) and
// the cancel flag end a transfer that still moves. An entry is tried at most 3 times when the
// transfer breaks, the server answers 5xx or 429, or the bytes fail their check (1 s after the
// first attempt, 2 s after the second); any other status is final at once. A transfer that broke
// after some bytes goes on from there with a Range request when the server answers 206 (and
// starts over when it answers 200). The flushing and renaming run beside the transfers, on a few
// threads of their own.
//
// Each entry's DownloadReporter gets setup() with the file's announced size (0 when none is
// announced, so it is never featured) whenever an answer starts, progress() with the bytes of
// the file received so far, and done() once when the entry has ended, however it ended.
//
// Threads: download_files_bulk blocks its caller while the download runs as one task of the
// runtime's blocking pool; reporters are called from that task's thread and from the threads
// that commit files.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_client.h"
#include "base/result.h"
#include "gamefiles/os_error.h"
#include "patch/progress_sink.h"

namespace qz {
class Runtime;
}  // namespace qz

namespace qz::app {
struct PatcherState;
}  // namespace qz::app

namespace qz::patch {

// One file of a bulk download.
struct BulkEntry {
  // Where the file is fetched from (game_file_url).
  std::string url;
  // Its name in the download folder: a blob name (gamefiles::check_blob_name).
  std::string name;
  // The SHA-1 its bytes must have. Only a digest of exactly 20 bytes can ever match.
  std::vector<uint8_t> expected_sha1;
  std::shared_ptr<DownloadReporter> reporter;
};

// How an entry failed, after its last attempt.
struct DownloadFailure {
  enum class Kind : uint8_t {
    // "File creation failed: {}": the file could not be written, flushed or named ({} the
    // system's text: "No space left on device (os error 28)"); never retried.
    kFileCreation,
    // "Download failed for {address}: {cause}": the request failed ({} the HTTP client's text)
    // or was answered with a status that is not 2xx ("404 Not Found").
    kDownload,
    // "Verification failed for {address}": the bytes did not have the expected digest or length.
    kVerification,
  };
  Kind kind = Kind::kDownload;
  std::string description;
  // The system's refusal of the downloaded file: for kVerification what opening the file gave at
  // the verdict, when it could not be opened (removed or blocked meanwhile); for kFileCreation
  // the error of the failed write. Messages tell blocked files apart by it
  // (download_failure_message).
  std::optional<gamefiles::OsError> file_error{};
};

using BulkResult = std::expected<void, DownloadFailure>;

struct BulkSettings {
  size_t in_flight = 16;
  int attempts = 3;
  // The wait after the first failed attempt, after the second, and so on (the last one repeats).
  std::vector<std::chrono::milliseconds> retry_delays = {std::chrono::seconds(1),
                                                         std::chrono::seconds(2)};
  // The download's own client: a 30 s connect time-out and the low-speed abort, no overall limit.
  http::ClientOptions client{};
};

// The address of a blob on the game-file server: `game_file_base_url`, '/', the blob name.
std::string game_file_url(const app::PatcherState& state, std::string_view blob);

// Downloads every entry into `folder` (the vault) and answers one result per entry, in entry
// order; a failed entry never stops the others. The whole batch fails instead, before anything
// is fetched, with
//   "Setup error: {}"   `folder` cannot be opened as a directory ({} the folder and the system's
//                       text), or the client cannot be made;
//   "Download definition: {}"   an entry's name is not a blob name ({} the check's text), or an
//                       address or a name is given twice ("the address {} is given twice").
// Once `cancel` is set or the runtime shuts down, every transfer stops at once and the entries
// not yet done fail with the HTTP client's "cancelled" text.
Result<std::vector<BulkResult>> download_files_bulk(Runtime& runtime,
                                                    std::vector<BulkEntry> entries,
                                                    const std::filesystem::path& folder,
                                                    std::shared_ptr<const std::atomic<bool>> cancel,
                                                    BulkSettings settings = {});

}  // namespace qz::patch

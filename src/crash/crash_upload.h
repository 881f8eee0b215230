// The crash upload: after a game session has ended, every dump in the crash folder is built into a
// report (crash_report.h) and posted to the service, oldest first; a dump the service has dealt
// with is deleted, the rest wait for the run after the next game session. Nothing is shown or
// logged.
//
// One run, in this order:
// 1. the crash folder is listed (dump_files.h); a folder that cannot be read, or no dump, ends it
//    before any token is asked for;
// 2. `AuthState`, `LocalStore` and `SteamState` are looked up through the application handle (one
//    missing ends the run), and one web API token is fetched for the whole run; any failure, the
//    signed-out "SessionExpired" among them, ends it with every dump kept;
// 3. a fresh HTTP client (a failure ends the run);
// 4. per dump: the report is built (a failure keeps the dump and goes on), then posted to
//    `<web API>/rest/crash/upload` with, in this order, Authorization "Bearer <token>",
//    Content-Type "application/json", Content-Encoding "gzip", X-Quor-Report-Schema "2" and
//    X-Quor-Report-Id; the gzip bytes as the body; a whole-request limit of 120 s; no redirects;
//    the answer's body is dropped as it arrives. 2xx, 400, 413 and 422 delete the dump (a failed
//    delete is ignored) and the run goes on; a transport failure or any other status stops it.
//
// The run flag: one process-wide atomic. `crash_session_end` swaps it to true and starts a run
// only when it was false; the run clears it (release) as its very last step on every path, also
// when it throws or when the runtime drops it unrun. So at most one run exists at a time.
//
// Threads: the run is one job on the runtime's blocking pool (listing, token renewal, building
// and posting all block). The runtime's shutdown cancels the post in flight (the dump stays) and
// no further dump starts.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/http_client.h"
#include "base/result.h"
#include "base/runtime.h"
#include "crash/minidump_analysis.h"
#include "framework/app_handle.h"

namespace qz::crash {

inline constexpr std::string_view kUploadPath = "/rest/crash/upload";
inline constexpr std::chrono::milliseconds kUploadTimeout{120'000};

// What a run is given besides the handle, the folder and the version: fixed by the assembly.
struct UploadSettings {
  std::string web_api_url;  // the service's web API address, without a trailing '/'
  std::chrono::milliseconds timeout = kUploadTimeout;
  http::ClientOptions client{};  // the client's defaults (tests add their CA)
  AnalysisSettings analysis{};
};

// The process-wide run flag.
std::atomic<bool>& crash_upload_running();

// One run over `folder` with a token from `token` (asked at most once). `stop` is asked before
// each dump and while a post runs.
void run_crash_upload(const std::filesystem::path& folder,
                      std::string_view launcher_version,
                      const std::function<Result<std::string>()>& token,
                      const UploadSettings& settings,
                      const std::function<bool()>& stop);

// One run for the launcher: the states through `app`, the web API token, then run_crash_upload.
void crash_upload_task(framework::AppHandle& app,
                       const std::filesystem::path& folder,
                       std::string_view launcher_version,
                       const UploadSettings& settings,
                       const std::function<bool()>& stop);

// The step that ends every game session: nothing when crash reporting is off (the store found
// through `app`) or a run is in progress; else one run of crash_upload_task over crash_dir of
// `base_dir` on `runtime`'s blocking pool, without waiting for it.
void crash_session_end(std::shared_ptr<framework::AppHandle> app,
                       Runtime& runtime,
                       const std::filesystem::path& base_dir,
                       std::string launcher_version,
                       std::shared_ptr<const UploadSettings> settings);

}  // namespace qz::crash

/*
 * Works through the dumps of a folder one at a time and lets the HTTP status of the answer decide
 * whether a file goes. crash_session_end claims the process-wide flag and queues a job; the job
 * calls crash_upload_task, which wraps the token lookup in a callback, and run_crash_upload calls
 * that back once it has found a dump. Results are not returned to the caller: a dump left in the
 * folder is what makes a later run try again.
 */
#include "crash/crash_upload.h"

#include <span>
#include <utility>
#include <vector>

#include "app/local_store.h"
#include "auth/access_token.h"
#include "auth/auth_state.h"
#include "auth/steam_state.h"
#include "crash/crash_report.h"
#include "crash/crash_switch.h"
#include "crash/dump_files.h"
#include "gamefiles/root_dir.h"

namespace qz::crash {
namespace {

// Clears the run flag when the run ends, by any path.
class RunFlagRelease {
 public:
  RunFlagRelease() = default;
  // A copy would clear the flag when it died, while the run was still going.
  RunFlagRelease(const RunFlagRelease&) = delete;
  RunFlagRelease& operator=(const RunFlagRelease&) = delete;
  // The store is unconditional, so an instance may be made only by whoever has just won the flag.
  // Release pairs with the acquire in crash_session_end's exchange.
  ~RunFlagRelease() { crash_upload_running().store(false, std::memory_order_release); }
};

// The dumps of `folder`, oldest first; empty when the folder cannot be read.
std::vector<std::filesystem::path> list_dumps(const std::filesystem::path& folder) {
  auto root = gamefiles::RootDir::open(folder);
  if (!root)
    return {};
  auto listing = root->list("");
  if (!listing)
    return {};
  // A view into `listing`, which has to outlive the loop below.
  std::span<const gamefiles::DirEntry> rest(*listing);
  std::vector<DumpCandidate> candidates;
  while (auto candidate = next_dump_file(*root, folder, rest))
    candidates.push_back(std::move(*candidate));
  sort_dump_files(candidates);
  std::vector<std::filesystem::path> paths;
  for (DumpCandidate& candidate : candidates)
    paths.push_back(std::move(candidate.path));
  return paths;
}

// Besides success, these are refusals of the content itself, which the same dump would meet again.
// Others, such as 401, 429 or 500, may pass later, so the dump is kept: 299 deletes, 300 does not.
bool deletes_dump(long status) {
  return (status >= 200 && status < 300) || status == 400 || status == 413 || status == 422;
}

}  // namespace

std::atomic<bool>& crash_upload_running() {
  static std::atomic<bool> running{false};
  return running;
}

void run_crash_upload(const std::filesystem::path& folder,
                      std::string_view launcher_version,
                      const std::function<Result<std::string>()>& token,
                      const UploadSettings& settings,
                      const std::function<bool()>& stop) {
  std::vector<std::filesystem::path> dumps = list_dumps(folder);
  if (dumps.empty())
    return;
  Result<std::string> bearer = token();
  if (!bearer)
    return;
  auto client = http::Client::create(settings.client);
  if (!client)
    return;
  const std::string url = settings.web_api_url + std::string(kUploadPath);
  for (const std::filesystem::path& dump : dumps) {
    // An empty std::function throws when called, hence the test before the call.
    if (stop && stop())
      return;
    // Built inside the loop, so the reports of a long backlog are not all held in memory at once.
    Result<CrashReport> report = build_crash_report(dump, launcher_version, settings.analysis);
    if (!report)
      continue;
    http::Request request = http::Request::post(url);
    request.header("Authorization", "Bearer " + *bearer)
        .header("Content-Type", "application/json")
        .header("Content-Encoding", "gzip")
        .header("X-Quor-Report-Schema", "2")
        .header("X-Quor-Report-Id", report->report_id)
        .no_redirects();
    request.body.assign(report->gzip.begin(), report->gzip.end());
    report->gzip = {};
    request.timeout = settings.timeout;
    request.cancelled = stop;
    request.on_chunk = [](std::span<const uint8_t>, std::optional<uint64_t>) -> Result<void> {
      return {};
    };
    Result<http::Response> answer = client->send(request);
    // Returns instead of going on, since an outage or a rejected token would most likely hit the
    // next dump too.
    if (!answer || !deletes_dump(answer->status))
      return;
    // If this fails the dump is still listed next time and is posted again.
    if (auto root = gamefiles::RootDir::open(folder))
      (void)root->unlink(dump.filename().string());
  }
}

void crash_upload_task(framework::AppHandle& app,
                       const std::filesystem::path& folder,
                       std::string_view launcher_version,
                       const UploadSettings& settings,
                       const std::function<bool()>& stop) {
  auto token = [&]() -> Result<std::string> {
    auto* auth = app.states().get<auth::AuthState>();
    auto* store = app.states().get<app::LocalStore>();
    auto* steam = app.states().get<auth::SteamState>();
    if (!auth || !store || !steam)
      return fail("state not managed");
    return auth::get_access_token(*auth, *store, *steam, auth::Resource::kWebApi);
  };
  run_crash_upload(folder, launcher_version, token, settings, stop);
}

void crash_session_end(std::shared_ptr<framework::AppHandle> app,
                       Runtime& runtime,
                       const std::filesystem::path& base_dir,
                       std::string launcher_version,
                       std::shared_ptr<const UploadSettings> settings) {
  auto* store = app->states().get<app::LocalStore>();
  if (!store || !read_enable_minidumps(*store))
    return;
  // Comes after the switch check, so a switched-off session never takes the flag. The old value
  // decides: true means another run holds it, and writing true again changes nothing.
  if (crash_upload_running().exchange(true, std::memory_order_acq_rel))
    return;
  // Shared ownership lets the job be moved around without the flag being cleared on the way.
  auto release = std::make_shared<RunFlagRelease>();
  // The job outlives this call, so it owns its inputs; `runtime` alone is held by reference and
  // must outlive the job.
  runtime.spawn_blocking([release = std::move(release), app = std::move(app), &runtime,
                          folder = crash_dir(base_dir), version = std::move(launcher_version),
                          settings = std::move(settings)]() mutable {
    crash_upload_task(*app, folder, version, *settings,
                      [&runtime] { return runtime.shutting_down(); });
    // Clears the flag now, not when the runtime gets round to destroying the finished job.
    release.reset();
  });
}

}  // namespace qz::crash

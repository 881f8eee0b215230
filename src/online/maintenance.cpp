#include "online/maintenance.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/busy_state.h"
#include "app/channel_arg.h"
#include "app/patcher_state.h"
#include "auth/access_token.h"
#include "auth/auth_state.h"
#include "base/ascii.h"
#include "base/http_client.h"
#include "base/regular_file.h"
#include "base/secret.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "gamefiles/file_hash.h"
#include "gamefiles/manifest.h"
#include "gamefiles/root_dir.h"
#include "online/service_api.h"
#include "patch/manifest_fetch.h"
#include "patch/single_file_download.h"

namespace qz::online {
namespace {

constexpr ServiceTexts kTexts{"maintenance check failed: ", "maintenance check failed: "};
constexpr size_t kAnswerShown = 32;  // characters of an unexpected answer in its failure text
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The first `count` characters (scalar values) of valid UTF-8 `text`.
std::string_view first_characters(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t n = 0; n < count && at < text.size(); ++n)
    at += utf8::decode_at(text, at).length;
  return text.substr(0, at);
}

// The lock that the refreshes of the game directory `dir` take turns on. One a directory, kept
// for the process's life (a launcher knows a handful of channels).
std::shared_ptr<std::mutex> refresh_turn(const std::filesystem::path& dir) {
  static std::mutex table_lock;
  static std::map<std::string, std::shared_ptr<std::mutex>> turns;
  std::lock_guard lock(table_lock);
  std::shared_ptr<std::mutex>& turn = turns[dir.lexically_normal().string()];
  if (!turn)
    turn = std::make_shared<std::mutex>();
  return turn;
}

// The expected hash of the notice file in the manifest at `url`, or nothing.
std::optional<std::string> expected_notice_hash(const http::Client& client,
                                                const std::string& url) {
  Result<std::optional<std::vector<uint8_t>>> bytes =
      patch::fetch_manifest_bytes(client, url, [] { return false; });
  if (!bytes || !*bytes)
    return std::nullopt;
  Result<gamefiles::RawManifest> manifest = gamefiles::decode_manifest(**bytes);
  if (!manifest)
    return std::nullopt;
  for (const auto& [path, entry] : manifest->files) {
    if (!equal_ignoring_ascii_case(path, kNoticeFileName))
      continue;
    if (const auto* plain = std::get_if<gamefiles::RawEntry::Plain>(&entry.value))
      return plain->hash;
    return std::nullopt;  // an encrypted entry is no notice
  }
  return std::nullopt;
}

}  // namespace

framework::AnswerJson maintenance_status_json(const MaintenanceStatus& status) {
  framework::AnswerJson out = framework::AnswerJson::object();
  out["active"] = status.active;
  out["note"] = status.note ? framework::AnswerJson(*status.note) : nullptr;
  return out;
}

std::string maintenance_url(std::string_view base, const app::ChannelArg& channel) {
  return fmt::format("{}/{}/game/maintenance", base,
                     app::is_public_channel(channel) ? "rest" : "ptr-rest");
}

Result<bool> read_maintenance_answer(std::string_view body) {
  const std::string text = utf8::to_valid_lossy(body);
  const std::string_view answer = unicode::trim(text);
  if (answer == "1")
    return true;
  if (answer == "0")
    return false;
  return fail(
      fmt::format("unexpected maintenance answer: {}", first_characters(answer, kAnswerShown)));
}

std::optional<std::string> read_maintenance_notice(const std::filesystem::path& game_dir) {
  gamefiles::OsResult<gamefiles::RootDir> dir = gamefiles::RootDir::open(game_dir);
  if (!dir)
    return std::nullopt;
  gamefiles::OsResult<UniqueFd> file = dir->open_read(kNoticeFileName);
  if (!file)
    return std::nullopt;
  std::expected<std::string, int> bytes = read_fd_capped(file->get(), kNoticeReadCap, 4096);
  if (!bytes)
    return std::nullopt;
  std::string_view head = *bytes;
  head = head.substr(0, kNoticeReadCap);
  if (head.starts_with(kByteOrderMark))
    head.remove_prefix(kByteOrderMark.size());
  const std::string text = utf8::to_valid_lossy(head);
  const std::string_view notice = unicode::trim(text);
  if (notice.empty())
    return std::nullopt;
  return std::string(notice);
}

void refresh_maintenance_notice(const app::PatcherState& patcher, const app::ChannelArg& channel) {
  Result<std::string> url = [&] {
    SecretText base = patcher.manifest_base_url.reveal();
    return patch::manifest_url(base.view(), channel.path);
  }();
  if (!url)
    return;
  const std::optional<std::string> expected = expected_notice_hash(*patcher.http, *url);
  if (!expected)
    return;

  const std::filesystem::path game_dir = app::channel_game_dir(patcher, channel);
  const std::shared_ptr<std::mutex> turn = refresh_turn(game_dir);
  std::lock_guard lock(*turn);
  if (gamefiles::OsResult<gamefiles::RootDir> dir = gamefiles::RootDir::open(game_dir)) {
    gamefiles::OsResult<std::string> current = gamefiles::sha1_file_hex(*dir, kNoticeFileName);
    if (current && *current == *expected)
      return;
  }
  (void)patch::download_file(*expected, game_dir / kNoticeFileName, patcher);
}

Result<MaintenanceStatus> maintenance_status(auth::AuthState& auth,
                                             const app::LocalStore& store,
                                             const auth::SteamState& steam,
                                             const app::PatcherState& patcher,
                                             const app::AppState& app_state,
                                             std::string_view base,
                                             const app::ChannelArg& channel) {
  http::Request request = http::Request::get(maintenance_url(base, channel));
  if (!app::is_public_channel(channel)) {
    Result<std::string> token = auth::get_access_token(auth, store, steam, auth::Resource::kWebApi);
    if (!token)
      return fail(std::move(token.error()));
    request.header("Authorization", fmt::format("Bearer {}", *token)).no_redirects();
    wipe(*token);
  }
  Result<std::string> body = fetch_service_body(*auth.http, std::move(request), kTexts);
  if (!body)
    return fail(std::move(body.error()));
  Result<bool> active = read_maintenance_answer(*body);
  if (!active)
    return fail(std::move(active.error()));
  if (!*active)
    return MaintenanceStatus{};

  const app::BusyState busy = app_state.busy->get();
  if (busy == app::BusyState::kIdle || busy == app::BusyState::kCheckingForUpdates)
    refresh_maintenance_notice(patcher, channel);
  return MaintenanceStatus{
      .active = true, .note = read_maintenance_notice(app::channel_game_dir(patcher, channel))};
}

}  // namespace qz::online

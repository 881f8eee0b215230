// The command `maintenance_status` {channel}: whether the channel is under maintenance and, while
// it is, the notice to show, read from "maintenance.txt" in the channel's game directory.
//
// The question: GET "{web API}/rest/game/maintenance" for the public channel (app/channel_arg.h),
// with no credentials; for any other channel "{web API}/ptr-rest/game/maintenance" with
// "Authorization: Bearer {web API token}" and no redirect followed (a token failure is the
// answer, unchanged, and nothing is asked). No answer, a status from 400 to 599 or a body that
// breaks off: "maintenance check failed: {}". The body is read as text (invalid UTF-8 as U+FFFD),
// trimmed of Unicode white space: "1" is on, "0" off, anything else "unexpected maintenance
// answer: {}" with its first 32 characters.
//
// Off answers {"active":false,"note":null} and touches nothing else. On: when the busy state is
// idle or checking_for_updates the notice file is first brought up to date from the channel's
// manifest (`refresh_maintenance_notice`); then the notice is read (`read_maintenance_notice`).
//
// Threads: any thread (a task: it blocks for its requests). The busy cell's lock is held only to
// copy the value. Refreshes of one game directory take turns, since the download's temporary
// next to the notice file has a fixed name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/answer_json.h"

namespace qz::app {
struct AppState;
struct ChannelArg;
struct LocalStore;
struct PatcherState;
}  // namespace qz::app
namespace qz::auth {
struct AuthState;
struct SteamState;
}  // namespace qz::auth

namespace qz::online {

inline constexpr std::string_view kNoticeFileName = "maintenance.txt";
// The most bytes of the notice file that are read.
inline constexpr size_t kNoticeReadCap = 16384;

struct MaintenanceStatus {
  bool active = false;
  std::optional<std::string> note;  // always empty while `active` is false
};

// {"active": ..., "note": text or null}, in this order.
framework::AnswerJson maintenance_status_json(const MaintenanceStatus& status);

// The question's address for `channel` on the web API at `base` (no trailing '/').
std::string maintenance_url(std::string_view base, const app::ChannelArg& channel);

// A body read as the service's answer: true (on), false (off), or the "unexpected maintenance
// answer: {}" text.
Result<bool> read_maintenance_answer(std::string_view body);

// The notice in `game_dir`: the first kNoticeReadCap bytes of the regular file kNoticeFileName
// there (a link, FIFO or anything else is no notice, and is never waited on), a leading UTF-8
// byte-order mark removed, decoded with U+FFFD for every invalid sequence (a character cut at the
// cap included), trimmed of Unicode white space; nothing when the file is missing, unreadable or
// blank.
std::optional<std::string> read_maintenance_notice(const std::filesystem::path& game_dir);

// Brings kNoticeFileName in the channel's game directory up to date with the channel's manifest,
// fetched on `patcher`'s client with the patch run's address rules and size cap: the first entry
// of the manifest, in bytewise path order, whose path equals kNoticeFileName with ASCII case
// ignored gives the expected hash, unless it is an encrypted entry. A file whose SHA-1 is that
// hash (the same text) stays; otherwise the file is downloaded by its hash
// (patch/single_file_download.h). Nothing else is written; every failure ends the refresh
// silently.
void refresh_maintenance_notice(const app::PatcherState& patcher, const app::ChannelArg& channel);

// The command's body.
Result<MaintenanceStatus> maintenance_status(auth::AuthState& auth,
                                             const app::LocalStore& store,
                                             const auth::SteamState& steam,
                                             const app::PatcherState& patcher,
                                             const app::AppState& app_state,
                                             std::string_view base,
                                             const app::ChannelArg& channel);

}  // namespace qz::online

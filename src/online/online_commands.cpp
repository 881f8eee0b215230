/*
 * Connects the online services to a command table and gives out two built-in values in scrambled
 * form. Registration completes the chat watcher's settings and registers its commands first, then
 * moves all settings into one constant object that the handlers needing them share. The request
 * handlers call the function that does the work and turn its result into a JSON answer or pass its
 * error on. The chat window's handlers forward to their functions directly.
 */
#include "online/online_commands.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "auth/auth_state.h"
#include "auth/steam_state.h"
#include "online/accounts.h"
#include "online/chat_window.h"
#include "online/feature_flags.h"
#include "online/maintenance.h"
#include "online/scrambled_settings.h"  // generated when configuring (src/online/CMakeLists.txt)

namespace qz::online {

Scrambled built_in_feature_flag_key() {
  return Scrambled(built_in::kFeatureFlagKey);
}

Scrambled built_in_chat_page_url() {
  return Scrambled(built_in::kChatPageUrl);
}

void register_online_commands(app::CommandTable& table, OnlineSettings settings) {
  // Has to happen before the watcher's settings are passed on in the next line. It overwrites any
  // address the caller put there, so both use the same service.
  settings.chat.socket.web_api_base = settings.web_api_base;
  register_chat_watch_commands(table, settings.chat);
  // `settings` is moved from here and must not be read below. Each capturing handler holds a
  // share, so the object lives as long as they do, and being constant it can be read by commands
  // running side by side.
  auto shared = std::make_shared<const OnlineSettings>(std::move(settings));
  table.set(app::cmd::feature_flags,
            [shared](std::string realm, std::string session_id, auth::AuthState& auth,
                     app::LocalStore& db) -> Result<framework::AnswerJson> {
              auto names = feature_flags(auth, db, shared->web_api_base, shared->feature_flag_key,
                                         realm, session_id);
              if (!names)
                return fail(std::move(names.error()));
              return framework::AnswerJson(std::move(*names));
            });
  table.set(app::cmd::account_emblem,
            [shared](std::string name, std::string realm,
                     auth::AuthState& auth) -> Result<framework::AnswerJson> {
              // Takes just the client from AuthState: no session is looked up for an emblem.
              auto emblem = fetch_account_emblem(*auth.http, shared->web_api_base, name, realm);
              if (!emblem)
                return fail(std::move(emblem.error()));
              return framework::AnswerJson(*emblem);
            });
  table.set(app::cmd::account_summary,
            [shared](auth::AuthState& auth, app::LocalStore& db,
                     auth::SteamState& steam) -> Result<framework::AnswerJson> {
              auto summary = account_summary(auth, db, steam, shared->web_api_base);
              if (!summary)
                return fail(std::move(summary.error()));
              return account_summary_json(*summary);
            });
  table.set(app::cmd::maintenance_status,
            [shared](app::ChannelArg channel, auth::AuthState& auth, app::LocalStore& db,
                     auth::SteamState& steam, app::PatcherState& patcher,
                     app::AppState& game) -> Result<framework::AnswerJson> {
              auto status =
                  maintenance_status(auth, db, steam, patcher, game, shared->web_api_base, channel);
              if (!status)
                return fail(std::move(status.error()));
              return maintenance_status_json(*status);
            });
  table.set(app::cmd::open_chat_window,
            [shared](const app::AppRef& app, nlohmann::json options, auth::AuthState& auth,
                     app::LocalStore& db, auth::SteamState& steam) {
              return open_chat_window(app, options, auth, db, steam, shared->chat_page_url);
            });
  // Needs nothing from the settings, so the function itself is the handler.
  table.set(app::cmd::close_chat_window, close_chat_window);
  table.set(app::cmd::chat_window_select,
            [](const app::AppRef& app, std::string room) { return chat_window_select(app, room); });
}

}  // namespace qz::online

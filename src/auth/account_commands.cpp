#include "auth/account_commands.h"

#include <utility>

#include "app/local_store.h"
#include "auth/access_token.h"
#include "auth/oidc_login.h"
#include "auth/oidc_logout.h"
#include "auth/session_store.h"
#include "auth/steam_account.h"
#include "auth/steam_login.h"
#include "auth/steam_state.h"
#include "auth/userinfo.h"

namespace qz::auth {
namespace {

using app::LocalStore;
using nlohmann::json;

Result<json> auth_status(AuthState& auth, LocalStore& db, SteamState& steam) {
  auto session = load_session(auth, db);
  if (!session)
    return fail(std::move(session.error()));
  if (!session->has_value())
    return json(nullptr);
  if (auto fresh = fetch_userinfo(auth, db, steam))
    return json(serialize_user_profile(*fresh));
  auto kept = load_user_profile(auth, db);
  if (!kept || !kept->has_value())
    return json(nullptr);
  return json(serialize_user_profile(**kept));
}

// Null, or the failure's text.
Result<json> null_answer(Result<void> done) {
  if (!done)
    return fail(std::move(done.error()));
  return json(nullptr);
}

Result<json> token_answer(Result<std::string> token) {
  if (!token)
    return fail(std::move(token.error()));
  json answer(std::move(*token));
  return answer;
}

// Steam: the sign-in, the account link and the account check.

Result<json> auth_login_steam(AuthState& auth, LocalStore& db, SteamState& steam) {
  {
    // A sign-in replaces the session: no renewal may be under way meanwhile.
    auto signing_in = auth.renewal.take();
    auto session = steam_login(auth, db, steam);
    if (!session)
      return fail(std::move(session.error()));
  }
  auto profile = get_user_profile(auth, db, steam);
  if (!profile)
    return fail(std::move(profile.error()));
  return json(serialize_user_profile(*profile));
}

Result<json> steam_link_account_cmd(SteamState& steam, AuthState& auth, LocalStore& db) {
  auto linked = steam_link_account(auth, db, steam);
  if (!linked)
    return fail(std::move(linked.error()));
  return json(nullptr);
}

Result<json> steam_check_account_cmd(SteamState& steam) {
  auto answer = steam_check_account(steam);
  if (!answer)
    return fail(std::move(answer.error()));
  return serialize_steam_check(*answer);
}

}  // namespace

void register_account_commands(app::CommandTable& table) {
  table.set(app::cmd::auth_login_oidc, [](const app::AppRef& app, AuthState& auth, LocalStore& db) {
    return null_answer(login_oidc(*app, auth, db));
  });
  table.set(app::cmd::auth_logout, [](const app::AppRef& app, AuthState& auth, LocalStore& db) {
    return null_answer(logout(*app, auth, db));
  });
  table.set(app::cmd::auth_status, auth_status);
  table.set(app::cmd::auth_chat_token, [](AuthState& auth, LocalStore& db, SteamState& steam) {
    return token_answer(get_access_token(auth, db, steam, Resource::kChat));
  });
  table.set(app::cmd::auth_game_token, [](AuthState& auth, LocalStore& db, SteamState& steam) {
    return token_answer(get_access_token(auth, db, steam, Resource::kGame));
  });

  table.set(app::cmd::auth_login_steam, auth_login_steam);
  table.set(app::cmd::steam_link_account, steam_link_account_cmd);
  table.set(app::cmd::steam_check_account, steam_check_account_cmd);
}

}  // namespace qz::auth

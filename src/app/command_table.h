// The table of the launcher's 58 application commands: each command's name, the folder that owns
// it (whose register function gives its body), how it runs (at once on the main thread, as a task
// on the runtime's workers, or as a task on its blocking pool when the body waits long on another
// program), its parameters in the order they are read, and the body that serves it.
//
// A parameter is an argument read by key (`Arg<T>`, read as json_typed.h / invoke_args.h read T;
// a progress channel, `Arg<framework::Channel>`, is read as its reference "__CHANNEL__:<n>" and
// opened to the calling page), a managed state found by type (`State<S>`, its key naming it only
// in the error text), or the application handle (`kApp`). A body takes the values in the same
// order: T by value for an argument, S& for a state, `const AppRef&` for the handle; it gives the
// JSON answer or the error text. The answer is a framework::AnswerJson, written to the page with
// its objects' members in the order the body added them; a body that gives a plain nlohmann::json
// answers with the members in ascending key order; a body may also give framework::JsonText, JSON
// it wrote itself, sent as it stands. A subsystem registers its bodies during
// assembly, before the first call:
//
//   table.set(cmd::pref_get, [](std::string key, LocalStore& db) -> Result<nlohmann::json> {...});
//
// (the compiler checks the body against the command's parameters). A command whose body has not
// been registered reads its parameters and states in order like any other, then fails with
// "not implemented: <name>"; arguments of a type that only its own subsystem reads
// (`GameSettings`, `Hotkeys`) are then only checked for presence. That presence-only check
// serves only rows without a body: `set` reads every argument with its type's json::Reader,
// which the owning subsystem's header declares (game_settings/settings.h, game_settings/hotkeys.h)
// and the registering file includes, so a registered body gets "game" and "hotkeys" read
// strictly before it runs.
//
// The texts that reject a call before the body runs, at the first parameter that fails:
//   invalid args `<key>` for command `<command>`: <cause>       (see base/invoke_args.h)
//   state not managed for field `<key>` on command `<command>`. You must call `.manage()`
//   before using this command
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/channel_arg.h"
#include "base/invoke_args.h"
#include "base/result.h"
#include "framework/app_handle.h"
#include "framework/channel.h"
#include "framework/invoke.h"

// The states and argument types the subsystems own, named here by declaration only: each
// subsystem defines and registers its own (see framework/state_registry.h).
namespace qz::auth {
struct AuthState;
struct SteamState;
}  // namespace qz::auth
namespace qz::launch {
struct LogState;
}  // namespace qz::launch
namespace qz::online {
struct ChatWatchState;
}  // namespace qz::online
namespace qz::game_settings {
struct HotkeysTarget;
// Read only by the bodies of their commands.
struct GameSettings;
struct Hotkeys;
}  // namespace qz::game_settings

namespace qz::app {

struct LocalStore;
struct PatcherState;
struct AppState;

enum class Runs : uint8_t { kAtOnce, kTask, kBlockingTask };

// The application handle as a command holds it; a body may keep a copy beyond the call.
using AppRef = std::shared_ptr<framework::AppHandle>;

template <class T>
struct Arg {
  std::string_view key;
};
template <class S>
struct State {
  std::string_view key;
};
struct AppParam {};

template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return {key};
}
template <class S>
constexpr State<S> state(std::string_view key) {
  return {key};
}
inline constexpr AppParam kApp{};

// Argument types that only their owning subsystem can read: without a body, only checked for
// presence (see above).
template <class T>
inline constexpr bool kForeignArg = false;
template <>
inline constexpr bool kForeignArg<game_settings::GameSettings> = true;
template <>
inline constexpr bool kForeignArg<game_settings::Hotkeys> = true;

namespace detail {
template <class P>
struct ParamTraits;
template <class T>
struct ParamTraits<Arg<T>> {
  using Value = T;
};
template <class S>
struct ParamTraits<State<S>> {
  using Value = S&;
};
template <>
struct ParamTraits<AppParam> {
  using Value = const AppRef&;
};
}  // namespace detail

// A command's name as a template argument, so that every row has a type of its own.
template <size_t N>
struct CommandName {
  char text[N];
  constexpr CommandName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// The row of the command named `Name`: its place in `kCommands` (defined below the table).
template <CommandName Name>
struct RowOf;

template <CommandName Name, class... P>
struct CommandSpec {
  static constexpr std::string_view name = Name.view();
  // The row in the table, from 0: the command's place in `kCommands`.
  static constexpr size_t index = RowOf<Name>::value;
  std::string_view folder;  // the folder under src/ whose register function gives the body
  Runs runs;
  std::tuple<P...> params;
  using Body =
      std::function<Result<framework::CommandAnswer>(typename detail::ParamTraits<P>::Value...)>;
};

template <CommandName Name, class... P>
constexpr CommandSpec<Name, P...> command(std::string_view folder, Runs runs, P... params) {
  return {folder, runs, std::tuple<P...>(params...)};
}

// The commands, grouped by the folder that owns them; `kCommands` below puts them in table order.
// Specs are named like their commands.
namespace cmd {
using json = nlohmann::json;
using game_settings::GameSettings;
using game_settings::Hotkeys;
constexpr Runs kAtOnce = Runs::kAtOnce;
constexpr Runs kTask = Runs::kTask;
constexpr Runs kBlockingTask = Runs::kBlockingTask;
constexpr auto channel = arg<ChannelArg>("channel");
constexpr auto on_progress = arg<framework::Channel>("onProgress");
constexpr auto db = state<LocalStore>("db");
constexpr auto patcher = state<PatcherState>("patcher");
constexpr auto app_state = state<AppState>("state");
constexpr auto auth = state<auth::AuthState>("auth");
constexpr auto auth_state = state<auth::AuthState>("authState");
constexpr auto steam = state<auth::SteamState>("steam");
constexpr auto target = state<game_settings::HotkeysTarget>("target");
constexpr auto watch = state<online::ChatWatchState>("watchState");

// The core (src/app): the dispatcher's own commands, preferences, per-channel flags, window and
// folder commands.
inline constexpr auto greet = command<"greet">("app", kAtOnce, arg<std::string>("name"));
inline constexpr auto load_sandbox_health_cmd =
    command<"load_sandbox_health_cmd">("app", kAtOnce, channel, db);
inline constexpr auto toggle_leaderboard =
    command<"toggle_leaderboard">("app", kAtOnce, kApp, app_state);
inline constexpr auto cancel_patch = command<"cancel_patch">("app", kAtOnce, patcher);
inline constexpr auto pref_get = command<"pref_get">("app", kAtOnce, arg<std::string>("key"), db);
inline constexpr auto toggle_market = command<"toggle_market">("app", kAtOnce, kApp, app_state);
inline constexpr auto get_busy_state = command<"get_busy_state">("app", kAtOnce, app_state);
inline constexpr auto launcher_base_size = command<"launcher_base_size">("app", kAtOnce, kApp);
inline constexpr auto open_app_dir = command<"open_app_dir">("app", kTask, kApp);
inline constexpr auto set_lock_state =
    command<"set_lock_state">("app", kAtOnce, arg<bool>("locked"), app_state);
inline constexpr auto pref_set =
    command<"pref_set">("app", kAtOnce, arg<std::string>("key"), arg<std::string>("value"), db);
inline constexpr auto pref_remove =
    command<"pref_remove">("app", kAtOnce, arg<std::string>("key"), db);
inline constexpr auto save_skip_patch_cmd =
    command<"save_skip_patch_cmd">("app",
                                   kAtOnce,
                                   arg<std::string>("channelKey"),
                                   arg<bool>("enabled"),
                                   db);
inline constexpr auto load_skip_patch_cmd =
    command<"load_skip_patch_cmd">("app", kAtOnce, channel, patcher, db);
inline constexpr auto save_virtualize_cmd =
    command<"save_virtualize_cmd">("app",
                                   kAtOnce,
                                   arg<std::string>("channelKey"),
                                   arg<bool>("enabled"),
                                   db);
inline constexpr auto load_virtualize_cmd =
    command<"load_virtualize_cmd">("app", kAtOnce, channel, db);
inline constexpr auto save_sandbox_cmd = command<"save_sandbox_cmd">("app",
                                                                     kAtOnce,
                                                                     arg<std::string>("channelKey"),
                                                                     arg<bool>("enabled"),
                                                                     db);
inline constexpr auto load_sandbox_cmd = command<"load_sandbox_cmd">("app", kAtOnce, channel, db);
inline constexpr auto open_channel_dir =
    command<"open_channel_dir">("app", kTask, patcher, channel);

// Accounts and authentication (src/auth).
inline constexpr auto steam_link_account =
    command<"steam_link_account">("auth", kTask, steam, auth, db);
inline constexpr auto steam_check_account = command<"steam_check_account">("auth", kTask, steam);
inline constexpr auto auth_logout = command<"auth_logout">("auth", kTask, kApp, auth, db);
inline constexpr auto auth_chat_token = command<"auth_chat_token">("auth", kTask, auth, db, steam);
inline constexpr auto auth_game_token = command<"auth_game_token">("auth", kTask, auth, db, steam);
inline constexpr auto auth_login_steam =
    command<"auth_login_steam">("auth", kTask, auth, db, steam);
inline constexpr auto auth_login_oidc = command<"auth_login_oidc">("auth", kTask, kApp, auth, db);
inline constexpr auto auth_status = command<"auth_status">("auth", kTask, auth, db, steam);

// The patch engine (src/patch): three runs that take the same parameters.
template <CommandName Name>
constexpr auto patch_run_command() {
  return command<Name>("patch", kTask, kApp, patcher, app_state, auth, db, channel, on_progress);
}
inline constexpr auto verify_integrity_cmd = patch_run_command<"verify_integrity_cmd">();
inline constexpr auto reset_external_files_cmd = patch_run_command<"reset_external_files_cmd">();
inline constexpr auto start_patch = patch_run_command<"start_patch">();

// Mods and the vault (src/mods).
inline constexpr auto install_catalog_mod = command<"install_catalog_mod">("mods",
                                                                           kTask,
                                                                           kApp,
                                                                           arg<std::string>("name"),
                                                                           patcher,
                                                                           app_state,
                                                                           auth_state);
inline constexpr auto mod_catalog = command<"mod_catalog">("mods", kTask, auth_state);
inline constexpr auto set_mod_enabled_cmd = command<"set_mod_enabled_cmd">("mods",
                                                                           kTask,
                                                                           patcher,
                                                                           arg<std::string>("name"),
                                                                           arg<bool>("enabled"));
inline constexpr auto list_mods_cmd = command<"list_mods_cmd">("mods", kTask, patcher);
inline constexpr auto open_mods_dir_cmd = command<"open_mods_dir_cmd">("mods", kTask, patcher);
inline constexpr auto scan_edited_files_cmd =
    command<"scan_edited_files_cmd">("mods", kTask, kApp, patcher, app_state, channel);
inline constexpr auto package_mod_cmd =
    command<"package_mod_cmd">("mods",
                               kTask,
                               kApp,
                               patcher,
                               app_state,
                               arg<std::vector<std::string>>("selectedPaths"),
                               arg<std::string>("modName"),
                               channel);

// Game launch, sandbox and game link (src/launch).
inline constexpr auto log_since = command<"log_since">("launch",
                                                       kAtOnce,
                                                       state<launch::LogState>("state"),
                                                       arg<uint64_t>("session"),
                                                       arg<uint64_t>("cursor"));
inline constexpr auto send_global_message =
    command<"send_global_message">("launch", kBlockingTask, arg<std::string>("message"), app_state);
inline constexpr auto launch_game_cmd = command<"launch_game_cmd">("launch",
                                                                   kTask,
                                                                   kApp,
                                                                   patcher,
                                                                   app_state,
                                                                   channel,
                                                                   arg<std::string>("token"));

// Game settings and key bindings (src/game_settings).
inline constexpr auto save_settings_cmd = command<"save_settings_cmd">("game_settings",
                                                                       kAtOnce,
                                                                       channel,
                                                                       arg<GameSettings>("game"),
                                                                       patcher);
inline constexpr auto default_hotkeys_cmd =
    command<"default_hotkeys_cmd">("game_settings", kAtOnce);
inline constexpr auto load_settings_cmd =
    command<"load_settings_cmd">("game_settings", kAtOnce, channel, patcher, db);
inline constexpr auto load_hotkeys_cmd =
    command<"load_hotkeys_cmd">("game_settings", kAtOnce, patcher, target);
inline constexpr auto save_hotkeys_cmd =
    command<"save_hotkeys_cmd">("game_settings", kAtOnce, patcher, target, arg<Hotkeys>("hotkeys"));
inline constexpr auto hotkey_meta_cmd =
    command<"hotkey_meta_cmd">("game_settings", kAtOnce, target);
inline constexpr auto open_hotkeys_window =
    command<"open_hotkeys_window">("game_settings", kTask, kApp, channel, target);

// Online services and chat (src/online).
inline constexpr auto chat_refresh_unread =
    command<"chat_refresh_unread">("online", kAtOnce, watch);
inline constexpr auto close_chat_window = command<"close_chat_window">("online", kAtOnce, kApp);
inline constexpr auto chat_window_select =
    command<"chat_window_select">("online", kAtOnce, kApp, arg<std::string>("room"));
inline constexpr auto chat_watch_start =
    command<"chat_watch_start">("online", kAtOnce, kApp, arg<std::string>("realm"), watch, db);
inline constexpr auto chat_watch_stop = command<"chat_watch_stop">("online", kAtOnce, kApp, watch);
inline constexpr auto feature_flags = command<"feature_flags">("online",
                                                               kTask,
                                                               arg<std::string>("realm"),
                                                               arg<std::string>("sessionId"),
                                                               auth_state,
                                                               db);
inline constexpr auto open_chat_window =
    command<"open_chat_window">("online", kTask, kApp, arg<json>("options"), auth_state, db, steam);
// Also takes `AppState` under "game", which the dispatcher supplies.
inline constexpr auto maintenance_status = command<"maintenance_status">("online",
                                                                         kTask,
                                                                         channel,
                                                                         auth_state,
                                                                         db,
                                                                         steam,
                                                                         patcher,
                                                                         state<AppState>("game"));
inline constexpr auto account_emblem = command<"account_emblem">("online",
                                                                 kTask,
                                                                 arg<std::string>("name"),
                                                                 arg<std::string>("realm"),
                                                                 auth_state);
inline constexpr auto account_summary =
    command<"account_summary">("online", kTask, auth_state, db, steam);

// Crash reporting (src/crash). The switch waits for the registry importer for up to minutes.
inline constexpr auto toggle_crash_reporting_cmd =
    command<"toggle_crash_reporting_cmd">("crash", kBlockingTask, kApp, arg<bool>("enable"), db);
}  // namespace cmd

// The table in row order: a command's row is its place in this list, and the pages rely on that
// order (command_table.cpp checks it).
inline constexpr auto kCommands = std::tuple(cmd::greet,
                                             cmd::log_since,
                                             cmd::load_sandbox_health_cmd,
                                             cmd::toggle_leaderboard,
                                             cmd::cancel_patch,
                                             cmd::pref_get,
                                             cmd::toggle_market,
                                             cmd::chat_refresh_unread,
                                             cmd::get_busy_state,
                                             cmd::save_settings_cmd,
                                             cmd::launcher_base_size,
                                             cmd::close_chat_window,
                                             cmd::open_app_dir,
                                             cmd::default_hotkeys_cmd,
                                             cmd::set_lock_state,
                                             cmd::load_settings_cmd,
                                             cmd::chat_window_select,
                                             cmd::chat_watch_start,
                                             cmd::chat_watch_stop,
                                             cmd::pref_set,
                                             cmd::pref_remove,
                                             cmd::save_skip_patch_cmd,
                                             cmd::load_skip_patch_cmd,
                                             cmd::save_virtualize_cmd,
                                             cmd::load_virtualize_cmd,
                                             cmd::save_sandbox_cmd,
                                             cmd::load_sandbox_cmd,
                                             cmd::load_hotkeys_cmd,
                                             cmd::save_hotkeys_cmd,
                                             cmd::hotkey_meta_cmd,
                                             cmd::steam_link_account,
                                             cmd::steam_check_account,
                                             cmd::open_hotkeys_window,
                                             cmd::send_global_message,
                                             cmd::open_channel_dir,
                                             cmd::install_catalog_mod,
                                             cmd::mod_catalog,
                                             cmd::set_mod_enabled_cmd,
                                             cmd::list_mods_cmd,
                                             cmd::open_mods_dir_cmd,
                                             cmd::verify_integrity_cmd,
                                             cmd::scan_edited_files_cmd,
                                             cmd::reset_external_files_cmd,
                                             cmd::package_mod_cmd,
                                             cmd::feature_flags,
                                             cmd::open_chat_window,
                                             cmd::auth_logout,
                                             cmd::maintenance_status,
                                             cmd::account_emblem,
                                             cmd::account_summary,
                                             cmd::auth_chat_token,
                                             cmd::auth_game_token,
                                             cmd::auth_login_steam,
                                             cmd::auth_login_oidc,
                                             cmd::auth_status,
                                             cmd::toggle_crash_reporting_cmd,
                                             cmd::launch_game_cmd,
                                             cmd::start_patch);

inline constexpr size_t kCommandCount = std::tuple_size_v<decltype(kCommands)>;

// Names, owning folders and ways of running, by row.
inline constexpr auto kCommandNames = std::apply(
    [](const auto&... spec) { return std::array<std::string_view, sizeof...(spec)>{spec.name...}; },
    kCommands);
inline constexpr auto kCommandFolders = std::apply(
    [](const auto&... spec) {
      return std::array<std::string_view, sizeof...(spec)>{spec.folder...};
    },
    kCommands);
inline constexpr auto kCommandRuns =
    std::apply([](const auto&... spec) { return std::array<Runs, sizeof...(spec)>{spec.runs...}; },
               kCommands);

template <CommandName Name>
struct RowOf {
  static constexpr size_t value = [] {
    for (size_t row = 0; row < kCommandCount; ++row)
      if (kCommandNames[row] == Name.view())
        return row;
    throw "a command that kCommands does not list has no row";
  }();
};

// The row of the command named exactly `name` (bytewise, case-sensitive), matched by length
// first and then by bytes; allocates nothing.
std::optional<size_t> find_command(std::string_view name);

namespace detail {

std::string state_not_managed(std::string_view key, std::string_view command);

inline CallArgs call_args(const framework::Invoke& call) {
  return CallArgs{call.command, std::get_if<nlohmann::json>(&call.body), call.repeated_keys.get()};
}

template <class T>
Result<T> read_param(const Arg<T>& param, const framework::Invoke&, const CallArgs& args) {
  return read_arg<T>(args, param.key);
}
// A progress channel: the reference's text first (its own invalid-args text), then the channel
// opened to the calling page (an invalid-args text with the framework's refusal as the cause).
Result<framework::Channel> read_param(const Arg<framework::Channel>& param,
                                      const framework::Invoke& call,
                                      const CallArgs& args);
template <class S>
Result<S*> read_param(const State<S>& param, const framework::Invoke& call, const CallArgs& args) {
  if (S* found = call.app->states().template get<S>())
    return found;
  return fail(state_not_managed(param.key, args.command));
}
inline Result<const AppRef*> read_param(AppParam, const framework::Invoke& call, const CallArgs&) {
  return &call.app;
}

// An argument's value moves into the body; a state or the handle is passed by reference.
template <class V>
decltype(auto) pass(V& value) {
  if constexpr (std::is_pointer_v<V>)
    return *value;
  else
    return std::move(value);
}

// Reads parameter I and the ones after it, then runs the body with everything read.
template <size_t I, class Spec, class Body, class... Read>
Result<framework::CommandAnswer> call_from(const Spec& spec,
                                           const Body& body,
                                           const framework::Invoke& call,
                                           const CallArgs& args,
                                           Read&&... read) {
  if constexpr (I == std::tuple_size_v<decltype(spec.params)>) {
    return body(std::forward<Read>(read)...);
  } else {
    auto value = read_param(std::get<I>(spec.params), call, args);
    if (!value)
      return fail(std::move(value.error()));
    return call_from<I + 1>(spec, body, call, args, std::forward<Read>(read)..., pass(*value));
  }
}

}  // namespace detail

// Reads a call's parameters and runs a command body, or gives the error text.
using Handler = std::function<Result<framework::CommandAnswer>(const framework::Invoke&)>;

class CommandTable {
 public:
  // Every command not implemented (see above).
  CommandTable();

  // Registers the body of `spec`'s command, replacing the one before.
  template <CommandName Name, class... P>
  void set(const CommandSpec<Name, P...>& spec, typename CommandSpec<Name, P...>::Body body) {
    handlers_[spec.index] = [spec, body = std::move(body)](const framework::Invoke& call) {
      return detail::call_from<0>(spec, body, call, detail::call_args(call));
    };
    has_body_[spec.index] = true;
  }

  const Handler& handler(size_t index) const { return handlers_[index]; }
  // Whether a body has been registered for the row.
  bool has_body(size_t index) const { return has_body_[index]; }

 private:
  std::array<Handler, kCommandCount> handlers_;
  std::array<bool, kCommandCount> has_body_{};
};

// The launcher's table, which `dispatch_command` serves. The assembly registers every
// subsystem's bodies into it before the event loop handles the first call.
CommandTable& command_table();

}  // namespace qz::app

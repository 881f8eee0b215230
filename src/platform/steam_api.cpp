/*
 * Fills one table of function pointers from a shared library opened with dlopen, all or nothing. A
 * failed open or lookup returns an error and drops the half-filled object, whose destructor closes
 * whatever was opened. The path to load comes from a build setting resolved against the
 * executable's directory. The environment variables are set by a separate call, which must come
 * before `init_flat` is called through the table.
 */
#include "platform/steam_api.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <string>

#include "platform/known_folders.h"

namespace qz::platform {
namespace {

// The loader's text for the last failure; dlerror() is per thread.
std::string loader_error(std::string_view fallback) {
  // Reading the text also clears it, and it is null when nothing has failed since the last read.
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string(fallback);
}

// Resolves `name` into `fn`; false (with the loader's text in `error`) when it is missing.
template <class Fn>
bool resolve(void* library, const char* name, Fn*& fn, std::string& error) {
  ::dlerror();
  // The dlerror() call above discards stale text, so a message read below belongs to this lookup.
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) {
    error = loader_error(std::string(name) + ": undefined symbol");
    return false;
  }
  fn = reinterpret_cast<Fn*>(symbol);
  return true;
}

}  // namespace

SteamApi::~SteamApi() {
  if (library != nullptr)
    ::dlclose(library);
}

Result<std::shared_ptr<const SteamApi>> load_steam_api(const std::filesystem::path& path) {
  if (!path.is_absolute())
    return fail("not an absolute path: " + path.string());
  auto api = std::make_shared<SteamApi>();
  // RTLD_NOW makes the library's own unresolved functions fail here instead of at a later call.
  // The handle goes straight into `api`, so every return below releases it.
  api->library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (api->library == nullptr)
    return fail(loader_error("cannot load " + path.string()));
  std::string error;
  // The chain stops at the first missing symbol, so `error` names that one.
  bool resolved =
      resolve(api->library, "SteamAPI_InitFlat", api->init_flat, error) &&
      resolve(api->library, "SteamAPI_ManualDispatch_Init", api->manual_dispatch_init, error) &&
      resolve(api->library, "SteamAPI_ManualDispatch_RunFrame", api->run_frame, error) &&
      resolve(api->library, "SteamAPI_ManualDispatch_GetNextCallback", api->get_next_callback,
              error) &&
      resolve(api->library, "SteamAPI_ManualDispatch_GetAPICallResult", api->get_api_call_result,
              error) &&
      resolve(api->library, "SteamAPI_ManualDispatch_FreeLastCallback", api->free_last_callback,
              error) &&
      resolve(api->library, "SteamAPI_GetHSteamPipe", api->get_pipe, error) &&
      resolve(api->library, "SteamAPI_SteamUser_v023", api->user, error) &&
      resolve(api->library, "SteamAPI_ISteamUser_GetSteamID", api->get_steam_id, error) &&
      resolve(api->library, "SteamAPI_ISteamUser_GetAuthSessionTicket",
              api->get_auth_session_ticket, error) &&
      resolve(api->library, "SteamAPI_SteamNetworkingIdentity_Clear", api->identity_clear, error) &&
      resolve(api->library, "SteamAPI_SteamNetworkingIdentity_SetSteamID64",
              api->identity_set_steam_id64, error) &&
      resolve(api->library, "SteamAPI_Shutdown", api->shutdown, error);
  if (!resolved)
    return fail(error);
  return std::shared_ptr<const SteamApi>(std::move(api));
}

Result<std::filesystem::path> steam_api_library_path() {
  const std::filesystem::path setting = QZ_STEAM_API_LIBRARY;
  if (setting.is_absolute())
    return setting;
  auto executable = executable_path();
  if (!executable)
    return fail(executable.error());
  // With /opt/app/launcher and a setting of lib/x.so this gives /opt/app/lib/x.so.
  return executable->parent_path() / setting;
}

uint32_t steam_application_id() {
  return QZ_STEAM_APP_ID;
}

void set_steam_app_environment(uint32_t app_id) {
  // setenv copies the text, and its last argument of 1 replaces an inherited value.
  const std::string text = std::to_string(app_id);
  ::setenv("SteamAppId", text.c_str(), 1);
  ::setenv("SteamGameId", text.c_str(), 1);
}

}  // namespace qz::platform

// The Steam client library: the closed library through which the launcher reaches the locally
// running Steam client. It is loaded at run time from one absolute path and called through the
// thirteen flat functions below, nothing else. The declarations are ours, written from what the
// launcher relies on of each function; a library whose functions differ in shape is not one
// this layer can use.
//
// The library itself knows which game it serves from the environment variables "SteamAppId"
// and "SteamGameId", read when it starts: set them with `set_steam_app_environment` before the
// process starts any thread, since setting a variable races every reader on other threads.
//
// Threads: a loaded `SteamApi` never changes; any thread may call through it, the library
// answering for its own locking. The dispatch functions (RunFrame, GetNextCallback,
// GetAPICallResult, FreeLastCallback) belong to the one thread that pumps callbacks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/result.h"

namespace qz::platform {

// Handles the library hands out: the pipe that callbacks arrive on, a logged-in user, a session
// ticket, and an asynchronous call.
using SteamPipe = int32_t;
using SteamUserHandle = int32_t;
using AuthTicketHandle = uint32_t;
using ApiCallHandle = uint64_t;

// The user interface of the client: only ever passed back to the library.
struct SteamUser;

// One pumped callback: the user it is for, its callback identifier and its parameter block.
// The block belongs to the library and stays valid until FreeLastCallback.
struct SteamCallbackMessage {
  SteamUserHandle user;
  int32_t callback_id;
  uint8_t* param;
  int32_t param_size;
};

// The identity a session ticket is requested for. Opaque: cleared and filled by the library.
struct alignas(8) SteamNetworkingIdentity {
  unsigned char storage[256];
};

// Size of the buffer SteamAPI_InitFlat writes its NUL-terminated failure message into.
inline constexpr size_t kSteamInitMessageSize = 1024;

// The thirteen functions, resolved from one loaded library. Each pointer is set.
struct SteamApi {
  SteamApi() = default;
  SteamApi(const SteamApi&) = delete;
  SteamApi& operator=(const SteamApi&) = delete;
  // Unloads the library.
  ~SteamApi();

  // SteamAPI_InitFlat: starts the client interface; 0 when it is ready, any other value a
  // failure with a message in the caller's zero-filled buffer of kSteamInitMessageSize bytes.
  int32_t (*init_flat)(char* message) = nullptr;
  // SteamAPI_ManualDispatch_Init: callbacks are pumped by the caller; once, after InitFlat.
  void (*manual_dispatch_init)() = nullptr;
  // SteamAPI_ManualDispatch_RunFrame: lets the library do its periodic work for the pipe.
  void (*run_frame)(SteamPipe pipe) = nullptr;
  // SteamAPI_ManualDispatch_GetNextCallback: fills `message` and answers true while one waits.
  bool (*get_next_callback)(SteamPipe pipe, SteamCallbackMessage* message) = nullptr;
  // SteamAPI_ManualDispatch_GetAPICallResult: copies the result of a finished call into the
  // caller's buffer of `size` bytes; true only when it did, with `failed` set.
  bool (*get_api_call_result)(SteamPipe pipe,
                              ApiCallHandle call,
                              void* buffer,
                              int32_t size,
                              int32_t expected_callback_id,
                              bool* failed) = nullptr;
  // SteamAPI_ManualDispatch_FreeLastCallback: frees the message GetNextCallback gave.
  void (*free_last_callback)(SteamPipe pipe) = nullptr;
  // SteamAPI_GetHSteamPipe: the pipe the dispatch functions take.
  SteamPipe (*get_pipe)() = nullptr;
  // SteamAPI_SteamUser_v023: the user interface.
  SteamUser* (*user)() = nullptr;
  // SteamAPI_ISteamUser_GetSteamID: the logged-in user's SteamID64.
  uint64_t (*get_steam_id)(SteamUser* user) = nullptr;
  // SteamAPI_ISteamUser_GetAuthSessionTicket: writes a ticket for `identity` into the caller's
  // buffer of `size` bytes and its length into `length`; the answer is confirmed later by a
  // callback carrying the returned handle.
  AuthTicketHandle (*get_auth_session_ticket)(SteamUser* user,
                                              void* buffer,
                                              int32_t size,
                                              uint32_t* length,
                                              const SteamNetworkingIdentity* identity) = nullptr;
  // SteamAPI_SteamNetworkingIdentity_Clear and _SetSteamID64.
  void (*identity_clear)(SteamNetworkingIdentity* identity) = nullptr;
  void (*identity_set_steam_id64)(SteamNetworkingIdentity* identity, uint64_t steam_id) = nullptr;
  // SteamAPI_Shutdown: ends the client interface that InitFlat started.
  void (*shutdown)() = nullptr;

  // The loader's handle; the library stays loaded while the object lives.
  void* library = nullptr;
};

// Loads the library at `path` (RTLD_NOW | RTLD_LOCAL) and resolves all thirteen functions at
// once. Fails with "not an absolute path: {path}" for a relative path (a bare name would be
// searched for elsewhere), with the loader's text when the file cannot be loaded, and with
// "{symbol}: undefined symbol" (the loader's text) when a function is missing; nothing of a
// library that fails is called.
Result<std::shared_ptr<const SteamApi>> load_steam_api(const std::filesystem::path& path);

// Where the launcher loads the library from: the build setting QZ_STEAM_API_LIBRARY, taken in
// the executable's directory unless it is absolute. Fails when the executable's own path cannot
// be read.
Result<std::filesystem::path> steam_api_library_path();

// The Steam application id the launcher is built with (the build setting QZ_STEAM_APP_ID).
uint32_t steam_application_id();

// Sets "SteamAppId" and "SteamGameId" to `app_id` in decimal, for the library to read when it
// starts. Call it before the process starts any thread; the variables then stay set.
void set_steam_app_environment(uint32_t app_id);

}  // namespace qz::platform

/*
 * Checks the loader against a fake shared library that logs each call made into it. The functions
 * under test are reached through the loaded pointers, while the `fake::` functions read the log,
 * so both must see the same copy of the fake's state. No test here resets that log: the loading
 * test needs it empty and the next one compares it whole, so within one process they have to run
 * in this order.
 */
#include "platform/steam_api.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "platform/testing/fake_steam_api.h"

namespace qz::platform {
namespace {

namespace fake = fake_steam;

TEST(SteamApi, LoadsOnlyAWholeLibraryFromAnAbsolutePath) {
  struct Case {
    std::string path;
    std::string error_part;  // empty: loads
  };
  // Still absolute, so it passes the path check and fails in dlopen instead.
  const std::string missing = std::string(fake::library_path()) + ".gone";
  const Case cases[] = {
      {fake::library_path(), ""},
      {fake::library_without_ticket_call_path(),
       "undefined symbol: SteamAPI_ISteamUser_GetAuthSessionTicket"},
      {missing, missing + ": cannot open shared object file: No such file or directory"},
      // Found through the test binary's own link, were it looked up by name.
      {"libqz_fake_steam_api.so", "not an absolute path: libqz_fake_steam_api.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto api = load_steam_api(c.path);
    if (c.error_part.empty()) {
      ASSERT_TRUE(api) << api.error();
    } else {
      ASSERT_FALSE(api);
      // A part is enough, as the loader may put the library's path in front of its message.
      EXPECT_NE(api.error().find(c.error_part), std::string::npos) << api.error();
    }
  }
  EXPECT_EQ(fake::calls().size(), 0u) << "nothing of a library is called while loading it";
}

TEST(SteamApi, EachFunctionIsTheOneOfItsName) {
  // The fake logs each call under its own function name, so two swapped pointers would show up as
  // swapped or wrong names in the list below.
  auto loaded = load_steam_api(fake::library_path());
  ASSERT_TRUE(loaded) << loaded.error();
  // The first star unwraps the Result, the second the shared pointer.
  const SteamApi& api = **loaded;
  char message[kSteamInitMessageSize] = {};
  SteamCallbackMessage callback{};
  SteamNetworkingIdentity identity{};
  uint8_t buffer[16] = {};
  uint32_t length = 0;
  bool failed = false;

  EXPECT_EQ(api.init_flat(message), 0);
  api.manual_dispatch_init();
  SteamPipe pipe = api.get_pipe();
  api.run_frame(pipe);
  EXPECT_FALSE(api.get_next_callback(pipe, &callback));
  // No result was stored for call 9, so the fake answers false.
  EXPECT_FALSE(api.get_api_call_result(pipe, 9, buffer, sizeof buffer, 1, &failed));
  api.free_last_callback(pipe);
  SteamUser* user = api.user();
  EXPECT_EQ(api.get_steam_id(user), 76561198000000001ull);
  api.identity_clear(&identity);
  api.identity_set_steam_id64(&identity, 42);
  api.get_auth_session_ticket(user, buffer, sizeof buffer, &length, &identity);
  api.shutdown();

  std::vector<std::string> names;
  for (const fake::Call& call : fake::calls())
    names.push_back(call.function);
  EXPECT_EQ(
      names,
      (std::vector<std::string>{
          "SteamAPI_InitFlat", "SteamAPI_ManualDispatch_Init", "SteamAPI_GetHSteamPipe",
          "SteamAPI_ManualDispatch_RunFrame", "SteamAPI_ManualDispatch_GetNextCallback",
          "SteamAPI_ManualDispatch_GetAPICallResult", "SteamAPI_ManualDispatch_FreeLastCallback",
          "SteamAPI_SteamUser_v023", "SteamAPI_ISteamUser_GetSteamID",
          "SteamAPI_SteamNetworkingIdentity_Clear", "SteamAPI_SteamNetworkingIdentity_SetSteamID64",
          "SteamAPI_ISteamUser_GetAuthSessionTicket", "SteamAPI_Shutdown"}));
  ASSERT_EQ(fake::ticket_requests().size(), 1u);
  // The 42 travels through the opaque identity: the setter writes it there and the ticket call
  // reads it back.
  EXPECT_EQ(fake::ticket_requests()[0].identity_steam_id, 42u);
}

TEST(SteamApi, TheAppIdIsSetInDecimalUnderBothNames) {
  // The ends of the range: 4294967295 would come out as -1 if it passed through a signed 32-bit
  // value.
  for (uint32_t id : {0u, 1234u, 4294967295u}) {
    set_steam_app_environment(id);
    EXPECT_STREQ(::getenv("SteamAppId"), std::to_string(id).c_str());
    EXPECT_STREQ(::getenv("SteamGameId"), std::to_string(id).c_str());
  }
}

TEST(SteamApi, TheLibraryLiesInTheExecutablesDirectoryUnlessTheSettingIsAbsolute) {
  const std::filesystem::path setting = QZ_STEAM_API_LIBRARY;
  auto path = steam_api_library_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(path->is_absolute());
  // The expected path follows the setting, so the test holds for builds with either kind.
  EXPECT_EQ(*path, setting.is_absolute() ? setting : executable_path()->parent_path() / setting);
}

}  // namespace
}  // namespace qz::platform

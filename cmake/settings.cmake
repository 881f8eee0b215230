# Build settings: values the launcher is built with rather than values in code.
# Each one is a cache variable so a release build can set its own.

# Self-update: the update manifest lives at https://<QZ_UPDATER_HOST>/vestrelo/latest.json and
# its signature must verify under QZ_UPDATER_PUBKEY. The default key is a test key; its secret
# half is tests/fixtures/updater/minisign.key. A release build sets its own key.
set(QZ_UPDATER_HOST "updates.quorzunt.invalid" CACHE STRING
  "Host (and optional :port) of the launcher's update manifest address")
set(QZ_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUQyOTgxNjk1MjJDREJDMApSV1RBMnl4U2FZRXBuZFpMSmpwZTd0YUtyKzFBV3BYT1NUZTFlNkJqdHdvSFpVK0tReEVFNlVLNAo="
  CACHE STRING "Base64 of the minisign public-key file that verifies launcher updates (152 characters)")
if(NOT QZ_UPDATER_HOST MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "QZ_UPDATER_HOST must be a host name with an optional :port, not \"${QZ_UPDATER_HOST}\"")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/minisign.cmake)
qz_check_minisign_pubkey(QZ_UPDATER_PUBKEY "${QZ_UPDATER_PUBKEY}")

# The service's web site (scheme and host) that the pages frame, show images from and open; empty
# keeps the pages' own default in frontend/.env.
set(QZ_SITE_URL "" CACHE STRING "Base address of the service's web site for the pages")
if(QZ_SITE_URL AND NOT QZ_SITE_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "QZ_SITE_URL must be https://host with an optional :port, not \"${QZ_SITE_URL}\"")
endif()

# The service's web API (scheme, host and an optional path, no trailing '/'): the mod catalog at
# "<QZ_WEB_API_URL>/rest/mods", and the online services. Passed to the command registrations, so
# tests use their own local servers.
set(QZ_WEB_API_URL "https://api-1.quorzunt.invalid" CACHE STRING "Base address of the service's web API")
if(NOT QZ_WEB_API_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~-]+)*$")
  message(FATAL_ERROR "QZ_WEB_API_URL must be https://host with an optional :port and path and no trailing '/', not \"${QZ_WEB_API_URL}\"")
endif()

# The built pages that are compressed into the launcher's asset table.
set(QZ_ASSETS_DIR "${PROJECT_SOURCE_DIR}/tests/fixtures/assets" CACHE PATH
  "Directory of built pages embedded into the launcher")

# The store salt: 62 printable ASCII characters hashed before the client id into the key that
# seals the local store's values. Changing it makes every sealed value of existing installs
# unreadable. '"', '\', ';' and '#' are left out so the value passes through the build intact.
set(QZ_STORE_SALT "CP:13_nN@[K|C3H2+>+wBcu**rzb]+]U<(Be!9-Xlzr/Z!kBF7q}cd,dHx<r7V"
    CACHE STRING "The 62-character salt of the local store's key")
string(LENGTH "${QZ_STORE_SALT}" _qz_salt_length)
if(NOT _qz_salt_length EQUAL 62 OR NOT QZ_STORE_SALT MATCHES "^[ -~]+$"
   OR QZ_STORE_SALT MATCHES "[\"\\\\;#]")
  message(FATAL_ERROR "QZ_STORE_SALT must be 62 printable ASCII characters without '\"', '\\', ';' or '#'")
endif()

# The Steam client library, loaded when the launcher starts: a path taken in the executable's
# directory unless it is absolute; it is never looked up by a bare name anywhere else.
set(QZ_STEAM_API_LIBRARY "libsteam_api.so" CACHE STRING
  "Path of the Steam client library, relative to the executable's directory unless absolute")
if(QZ_STEAM_API_LIBRARY STREQUAL "" OR QZ_STEAM_API_LIBRARY MATCHES "[\"\\\\]")
  message(FATAL_ERROR "QZ_STEAM_API_LIBRARY must be a path without '\"' or '\\', not \"${QZ_STEAM_API_LIBRARY}\"")
endif()
# The game's Steam application id, handed to the Steam client library when it starts. The
# default 0 names no game; a release build sets the game's id.
set(QZ_STEAM_APP_ID "0" CACHE STRING "Steam application id of the game (unsigned 32-bit)")
if(NOT QZ_STEAM_APP_ID MATCHES "^(0|[1-9][0-9]*)$" OR QZ_STEAM_APP_ID GREATER 4294967295)
  message(FATAL_ERROR "QZ_STEAM_APP_ID must be an unsigned 32-bit decimal number, not \"${QZ_STEAM_APP_ID}\"")
endif()

# The accounts: the OpenID provider and the Steam sign-in. These are kept scrambled in the binary
# (cmake/scrambled.cmake) and assembled only where they are used; tests pass their own values.
# Each has the length the launcher's service gives it; the defaults point at .invalid hosts.
include(${CMAKE_CURRENT_LIST_DIR}/scrambled.cmake)
set(QZ_OIDC_DISCOVERY_URL "https://accounts.quorzunt.invalid/.well-known/openid-configuration"
    CACHE STRING "The OpenID provider's discovery document (66 characters)")
set(QZ_OIDC_CLIENT_ID "quor-launcher-desktop" CACHE STRING
    "The launcher's OpenID client id (21 characters)")
set(QZ_OIDC_SCOPE "openid profile email offline_access roles" CACHE STRING
    "The scope asked for at sign-in (41 characters; offline_access brings the refresh token)")
set(QZ_OIDC_POST_LOGOUT_URL "https://quorzunt.invalid/signed-out/" CACHE STRING
    "The https page the provider shows after sign-out (36 characters)")
set(QZ_RESOURCE_GAME "https://game.quorzunt.invalid/api/session" CACHE STRING
    "Resource name of the game's access tokens (41 characters)")
set(QZ_RESOURCE_CHAT "https://chat.quorzunt.invalid/api/client" CACHE STRING
    "Resource name of the chat's access tokens (40 characters)")
set(QZ_RESOURCE_WEB_API "https://api.quorzunt.invalid" CACHE STRING
    "Resource name of the web API's access tokens (28 characters)")
set(QZ_STEAM_AUTH_URL "https://api.quorzunt.invalid/auth/steam/signin" CACHE STRING
    "The service's Steam sign-in address (46 characters)")
set(QZ_STEAM_LINK_URL "https://api.quorzunt.invalid/auth/steam/linkaccount" CACHE STRING
    "The service's Steam account-link address (51 characters)")
set(QZ_STEAM_CHECK_URL "https://api.quorzunt.invalid/auth/steam/checkaccount" CACHE STRING
    "The service's Steam account-check address (52 characters)")
qz_check_setting(QZ_OIDC_DISCOVERY_URL LENGTH 66 HTTPS_URL)
qz_check_setting(QZ_OIDC_CLIENT_ID LENGTH 21)
qz_check_setting(QZ_OIDC_SCOPE LENGTH 41 WORDS openid offline_access)
# An https page: the deep-link scheme would hand the sign-out back to the launcher as a sign-in.
qz_check_setting(QZ_OIDC_POST_LOGOUT_URL LENGTH 36 HTTPS_URL)
qz_check_setting(QZ_RESOURCE_GAME LENGTH 41 HTTPS_URL)
qz_check_setting(QZ_RESOURCE_CHAT LENGTH 40 HTTPS_URL)
qz_check_setting(QZ_RESOURCE_WEB_API LENGTH 28 HTTPS_URL)
qz_check_setting(QZ_STEAM_AUTH_URL LENGTH 46 HTTPS_URL)
qz_check_setting(QZ_STEAM_LINK_URL LENGTH 51 HTTPS_URL)
qz_check_setting(QZ_STEAM_CHECK_URL LENGTH 52 HTTPS_URL)
# The game's registry keys, read when a game directory gets its first settings file: a
# machine-wide key under HKEY_LOCAL_MACHINE (36 bytes) and a per-user key under
# HKEY_CURRENT_USER (24 bytes), components separated by '\'. Printable ASCII without '"'.
set(QZ_GAME_MACHINE_KEY "SOFTWARE\\Quor Games\\Quor ZUNT Client" CACHE STRING
  "The game's registry key under HKEY_LOCAL_MACHINE (36 bytes)")
set(QZ_GAME_USER_KEY "Software\\Quor Games\\ZUNT" CACHE STRING
  "The game's registry key under HKEY_CURRENT_USER (24 bytes)")
foreach(_qz_key QZ_GAME_MACHINE_KEY:36 QZ_GAME_USER_KEY:24)
  string(REPLACE ":" ";" _qz_key "${_qz_key}")
  list(GET _qz_key 0 _qz_name)
  list(GET _qz_key 1 _qz_bytes)
  string(LENGTH "${${_qz_name}}" _qz_length)
  if(NOT _qz_length EQUAL _qz_bytes OR NOT "${${_qz_name}}" MATCHES "^[ -~]+$"
     OR "${${_qz_name}}" MATCHES "[\"]|^\\\\|\\\\$|\\\\\\\\")
    message(FATAL_ERROR "${_qz_name} must be ${_qz_bytes} printable ASCII characters without '\"', "
      "its components separated by single '\\', not \"${${_qz_name}}\" (${_qz_length})")
  endif()
endforeach()

# The program that imports the crash-reporting switch's registry script into the game's registry
# (a Wine prefix), with its first arguments; the script's path is added last. A list of words,
# each printable ASCII without '"' or '\'.
set(QZ_REGISTRY_IMPORTER "wine;regedit;/s" CACHE STRING
  "Program and first arguments that import a registry script into the game's Wine prefix")
if(QZ_REGISTRY_IMPORTER STREQUAL "")
  message(FATAL_ERROR "QZ_REGISTRY_IMPORTER must name a program")
endif()
foreach(_qz_word IN LISTS QZ_REGISTRY_IMPORTER)
  if(_qz_word STREQUAL "" OR NOT _qz_word MATCHES "^[ -~]+$" OR _qz_word MATCHES "[\"\\\\]")
    message(FATAL_ERROR "QZ_REGISTRY_IMPORTER's words must be printable ASCII without '\"' or '\\', not \"${_qz_word}\"")
  endif()
endforeach()

# The program that runs a Windows game ("quor.dat" starting with "MZ"), with its first arguments;
# the game's path is added last. The program is looked up in the launcher's PATH unless it holds a
# '/'. A list of words, each printable ASCII without '"' or '\'.
set(QZ_WINE_RUNNER "wine" CACHE STRING "Program and first arguments that run a Windows game")
if(QZ_WINE_RUNNER STREQUAL "")
  message(FATAL_ERROR "QZ_WINE_RUNNER must name a program")
endif()
foreach(_qz_word IN LISTS QZ_WINE_RUNNER)
  if(_qz_word STREQUAL "" OR NOT _qz_word MATCHES "^[ -~]+$" OR _qz_word MATCHES "[\"\\\\]")
    message(FATAL_ERROR "QZ_WINE_RUNNER's words must be printable ASCII without '\"' or '\\', not \"${_qz_word}\"")
  endif()
endforeach()

# The feature-flag client key, sent as it is with every feature-flag request: 17 characters,
# lower-case letters and one hyphen. Kept scrambled in the binary like the values above.
set(QZ_FEATURE_FLAG_KEY "pexdrile-gantoqwy" CACHE STRING
    "The feature-flag client key (17 characters: lower-case letters and one hyphen)")
qz_check_setting(QZ_FEATURE_FLAG_KEY LENGTH 17)
if(NOT QZ_FEATURE_FLAG_KEY MATCHES "^[a-z]*-[a-z]*$")
  message(FATAL_ERROR "QZ_FEATURE_FLAG_KEY must be lower-case letters and one hyphen, not \"${QZ_FEATURE_FLAG_KEY}\"")
endif()

# The service's chat page that the chat window shows (its options follow in the fragment): an https
# address of 42 characters, kept scrambled in the binary like the values above.
set(QZ_CHAT_PAGE_URL "https://site.quorzunt.invalid/Chat/window/" CACHE STRING
    "Address of the service's chat page for the chat window (42 characters)")
qz_check_setting(QZ_CHAT_PAGE_URL LENGTH 42 HTTPS_URL)

# The key of the channel manifests: 32 bytes as 64 hex digits, the service's own key in a release
# build. The default is the test key in tests/fixtures/manifest/manifest_key.hex, with which the
# tests seal their manifests. Kept scrambled in the binary like the values above.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../tests/fixtures/manifest/manifest_key.hex _qz_test_manifest_key
     LIMIT_COUNT 1)
set(QZ_MANIFEST_KEY "${_qz_test_manifest_key}" CACHE STRING
    "The channel manifests' ChaCha20-Poly1305 key, 64 hex digits")
qz_check_setting(QZ_MANIFEST_KEY HEX_BYTES 32)

# The patch engine's service addresses (no trailing '/'), kept scrambled like the accounts'
# settings: the channel manifests, the developer channels' skip manifests, the game files of a bulk
# download and the single game files. Tests pass their own through PatcherState.
set(QZ_MANIFEST_BASE_URL "https://cdn.qzunt.invalid" CACHE STRING
    "Base address of the channel manifests (25 characters)")
set(QZ_SKIP_MANIFEST_BASE_URL "https://dev.qzunt.invalid" CACHE STRING
    "Base address of the developer channels' skip manifests (25 characters)")
set(QZ_GAME_FILE_BASE_URL "https://files.quorzunt.invalid/gf1" CACHE STRING
    "Base address of the game files a patch run downloads (34 characters)")
set(QZ_SINGLE_FILE_BASE_URL "https://files.quorzunt.invalid/sf1" CACHE STRING
    "Base address of single game files (34 characters)")
qz_check_setting(QZ_MANIFEST_BASE_URL LENGTH 25 HTTPS_URL)
qz_check_setting(QZ_SKIP_MANIFEST_BASE_URL LENGTH 25 HTTPS_URL)
qz_check_setting(QZ_GAME_FILE_BASE_URL LENGTH 34 HTTPS_URL)
qz_check_setting(QZ_SINGLE_FILE_BASE_URL LENGTH 34 HTTPS_URL)

# The game link, shared with the game's shim and kept scrambled like the keys above: the prefix of
# the link's pipe name ("\\.\pipe\" and 14 characters of letters, digits, '.', '_' or '-'; the
# game's process id follows it), the 32-byte key mask (64 hex digits) that turns the session key
# in the game's environment into the link key, and the names of the game's three environment
# variables (6 characters of A-Z, 0-9 and '_', all different): its sealed configuration, the
# session key and the sealed path of the virtual file map. The default mask is the test key in
# tests/fixtures/game_link/key_mask.hex; a release build sets the values its game's shim uses.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../tests/fixtures/game_link/key_mask.hex _qz_test_link_mask
     LIMIT_COUNT 1)
set(QZ_LINK_PIPE_PREFIX "\\\\.\\pipe\\quor-zunt-lnk-" CACHE STRING
    "Prefix of the game link's pipe name (23 characters)")
set(QZ_LINK_KEY_MASK "${_qz_test_link_mask}" CACHE STRING
    "The game link's 32-byte key mask, 64 hex digits")
set(QZ_GAME_ENV_CONFIG "QZGCFG" CACHE STRING
    "Name of the game's variable that holds its sealed configuration (6 characters)")
set(QZ_GAME_ENV_KEY "QZGKEY" CACHE STRING
    "Name of the game's variable that holds the link's session key (6 characters)")
set(QZ_GAME_ENV_MAP "QZGMAP" CACHE STRING
    "Name of the game's variable that holds the sealed path of the virtual file map (6 characters)")
qz_check_setting(QZ_LINK_PIPE_PREFIX LENGTH 23)
if(NOT QZ_LINK_PIPE_PREFIX MATCHES "^\\\\\\\\\\.\\\\pipe\\\\[A-Za-z0-9._-]+$")
  message(FATAL_ERROR "QZ_LINK_PIPE_PREFIX must be \\\\.\\pipe\\ and 14 letters, digits, '.', '_' or '-', not \"${QZ_LINK_PIPE_PREFIX}\"")
endif()
qz_check_setting(QZ_LINK_KEY_MASK HEX_BYTES 32)
foreach(_qz_var QZ_GAME_ENV_CONFIG QZ_GAME_ENV_KEY QZ_GAME_ENV_MAP)
  if(NOT "${${_qz_var}}" MATCHES "^[A-Z0-9_][A-Z0-9_][A-Z0-9_][A-Z0-9_][A-Z0-9_][A-Z0-9_]$")
    message(FATAL_ERROR "${_qz_var} must be 6 characters of A-Z, 0-9 and '_', not \"${${_qz_var}}\"")
  endif()
endforeach()
if(QZ_GAME_ENV_CONFIG STREQUAL QZ_GAME_ENV_KEY OR QZ_GAME_ENV_CONFIG STREQUAL QZ_GAME_ENV_MAP
   OR QZ_GAME_ENV_KEY STREQUAL QZ_GAME_ENV_MAP)
  message(FATAL_ERROR "QZ_GAME_ENV_CONFIG, QZ_GAME_ENV_KEY and QZ_GAME_ENV_MAP must all differ")
endif()

# The key that descrambles the game's crash-info blocks, shared with the game's shim: 32 bytes as
# 64 hex digits. The default is the test key in tests/fixtures/crash/crash_info_key.hex, with which
# the tests scramble their blocks; a release build sets the key its shim uses. Kept scrambled in
# the binary like the keys above.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../tests/fixtures/crash/crash_info_key.hex
     _qz_test_crash_info_key LIMIT_COUNT 1)
set(QZ_CRASH_INFO_KEY "${_qz_test_crash_info_key}" CACHE STRING
    "The key of the game's crash-info blocks, 64 hex digits")
qz_check_setting(QZ_CRASH_INFO_KEY HEX_BYTES 32)

# Discord rich presence while the game runs: the game's Discord application id (decimal digits)
# and the tagline its first activity shows, both plain; and the two 31-character addresses the
# presence links to (the first activity's and the updates'), kept scrambled like the keys above.
set(QZ_DISCORD_APP_ID "1180000000000000000" CACHE STRING
    "The game's Discord application id (decimal digits)")
set(QZ_DISCORD_TAGLINE "Quor ZUNT" CACHE STRING
    "The text the first Discord activity shows (printable ASCII without '\"' or '\\')")
set(QZ_PRESENCE_LINK_FIRST "https://quorzunt.invalid/?rp=ds" CACHE STRING
    "The address the first Discord activity links to (31 characters)")
set(QZ_PRESENCE_LINK_UPDATE "https://quorzunt.invalid/?rp=up" CACHE STRING
    "The address the Discord activity updates link to (31 characters)")
if(NOT QZ_DISCORD_APP_ID MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "QZ_DISCORD_APP_ID must be decimal digits, not \"${QZ_DISCORD_APP_ID}\"")
endif()
if(NOT QZ_DISCORD_TAGLINE MATCHES "^[ -~]+$" OR QZ_DISCORD_TAGLINE MATCHES "[\"\\\\]")
  message(FATAL_ERROR "QZ_DISCORD_TAGLINE must be printable ASCII without '\"' or '\\', not \"${QZ_DISCORD_TAGLINE}\"")
endif()
qz_check_setting(QZ_PRESENCE_LINK_FIRST LENGTH 31 HTTPS_URL)
qz_check_setting(QZ_PRESENCE_LINK_UPDATE LENGTH 31 HTTPS_URL)

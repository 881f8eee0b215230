// The game link's build settings, shared with the game's shim and kept scrambled until used
// (base/scrambled.h): the pipe-name prefix (23 characters), the 32-byte key mask and the names of
// the game's three environment variables (6 characters each). Tests build their own values.
//
// Threads: values that never change once made.
#pragma once

#include "base/scrambled.h"

namespace qz::launch {

struct LinkSettings {
  Scrambled pipe_prefix;
  Scrambled key_mask;
  Scrambled config_var;    // the game's sealed configuration
  Scrambled key_var;       // the session key, 64 hex digits
  Scrambled map_path_var;  // the sealed path of the virtual file map
};

// The values the launcher was built with (cmake/settings.cmake).
LinkSettings built_in_link_settings();

}  // namespace qz::launch

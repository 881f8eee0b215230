// The rich presence's build settings: the game's Discord application id and the tagline of the
// first activity (plain), and the two presence links, the first activity's and the updates'
// (31 characters each, kept scrambled until used: base/scrambled.h). Tests build their own.
//
// Threads: values that never change once made.
#pragma once

#include <string>

#include "base/scrambled.h"

namespace qz::launch {

struct PresenceSettings {
  std::string client_id;  // the Discord application id, decimal
  std::string tagline;
  Scrambled first_link;
  Scrambled update_link;
};

// The values the launcher was built with (cmake/settings.cmake).
PresenceSettings built_in_presence_settings();

}  // namespace qz::launch

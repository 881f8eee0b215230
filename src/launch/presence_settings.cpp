/*
 * Gathers the build's constants into a settings value, made anew on each call, with both links
 * wrapped as Scrambled.
 */
#include "launch/presence_settings.h"

#include "presence_links.h"

namespace qz::launch {

PresenceSettings built_in_presence_settings() {
  return PresenceSettings{
      .client_id = QZ_DISCORD_APP_ID,
      .tagline = QZ_DISCORD_TAGLINE,
      .first_link = Scrambled(built_in::kPresenceLinkFirst),
      .update_link = Scrambled(built_in::kPresenceLinkUpdate),
  };
}

}  // namespace qz::launch

// The Discord rich presence of a running game: the first activity set after connecting, and the
// activities made from the game's `PlayerState` reports, with the memory that keeps an unchanged
// report from being sent again and times the current room.
//
// An activity's members come in this order, absent ones left out: details, state, state_url,
// timestamps, party, assets, type.
//   first:  state = the tagline, state_url = the link, timestamps {start: session start},
//           assets {large_image "logo_1", large_url = the link}, type 0
//   update: details = the mode text (only in a room), state = the status line,
//           timestamps {start: room start} (outside a room, or at 0: {start 0, end 0}),
//           party {size: [party_size, 8]} when party_size > 0, assets as above, type 0
// Texts: mode name 0 and 1 "PvP", 2 "Sector", 3 "BvB", 4 "Death", else "Playing"; mode text the
// name, or "{name}: {mode_detail}" when a detail is present (even empty); room text "Room {n}",
// followed by ' "{room_name}"' when the name is present and not empty; status word the status
// text when present and not empty, else "Playing" while playing, else "Waiting"; status line
// "{word} · {room text}" in a room (`in_room` or `playing`), else "Browsing Lobby".
//
// Threads: a PresenceMemory belongs to the game session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "launch/link_message.h"

namespace qz::launch {

std::string mode_name(uint8_t mode);

// The activity set once the connection to Discord stands.
nlohmann::ordered_json first_activity(std::string_view tagline,
                                      std::string_view link,
                                      int64_t session_start);

class PresenceMemory {
 public:
  explicit PresenceMemory(WallClock clock) : clock_(std::move(clock)) {}

  // Back to empty: the next report always gives an activity.
  void reset();

  // The activity for `state`, or nothing when it would show what the last one showed (same
  // details, status line and party size). A new room (mode and room number) starts its time
  // from the clock; leaving rooms sets it to 0.
  std::optional<nlohmann::ordered_json> update(const PlayerState& state, std::string_view link);

 private:
  WallClock clock_;
  std::string presence_key_;
  std::string room_key_;
  int64_t room_start_ = 0;
};

}  // namespace qz::launch

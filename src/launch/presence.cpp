/*
 * Turns the game's state reports into Discord activities held as JSON values. An update first
 * derives the details and status texts and compares them, with the party size, against the last
 * report's key. Only a changed report goes on to the room timer and the building of the activity,
 * so an unchanged one leaves the memory as it was.
 */
#include "launch/presence.h"

#include <fmt/format.h>

namespace qz::launch {

namespace {

constexpr std::string_view kLargeImage = "logo_1";
constexpr int kPartyMax = 8;

nlohmann::ordered_json assets(std::string_view link) {
  return {{"large_image", kLargeImage}, {"large_url", link}};
}

bool present(const std::optional<std::string>& text) {
  return text && !text->empty();
}

}  // namespace

std::string mode_name(uint8_t mode) {
  switch (mode) {
    case 0:
    case 1:
      return "PvP";
    case 2:
      return "Sector";
    case 3:
      return "BvB";
    case 4:
      return "Death";
    default:
      return "Playing";
  }
}

nlohmann::ordered_json first_activity(std::string_view tagline,
                                      std::string_view link,
                                      int64_t session_start) {
  // `ordered_json` keeps insertion order, so the order of these assignments is the order of the
  // members sent.
  nlohmann::ordered_json activity;
  activity["state"] = tagline;
  activity["state_url"] = link;
  activity["timestamps"] = {{"start", session_start}};
  activity["assets"] = assets(link);
  activity["type"] = 0;
  return activity;
}

// A key made by `update` contains "|" and so never equals the cleared one, which is why the next
// report always passes. With the room key gone too, the same room starts a new time.
void PresenceMemory::reset() {
  presence_key_.clear();
  room_key_.clear();
  room_start_ = 0;
}

std::optional<nlohmann::ordered_json> PresenceMemory::update(const PlayerState& state,
                                                             std::string_view link) {
  const bool in_room = state.in_room || state.playing;
  std::string details;
  std::string status_line = "Browsing Lobby";
  if (in_room) {
    // Only the detail's presence is tested, so mode 2 with an empty detail gives "Sector: ".
    details = state.mode_detail ? fmt::format("{}: {}", mode_name(state.mode), *state.mode_detail)
                                : mode_name(state.mode);
    std::string room_text = fmt::format("Room {}", state.room);
    if (present(state.room_name))
      room_text += fmt::format(" \"{}\"", *state.room_name);
    const std::string word = present(state.status_text) ? *state.status_text
                             : state.playing            ? std::string("Playing")
                                                        : std::string("Waiting");
    status_line = fmt::format("{} \u00b7 {}", word, room_text);
  }
  // For example "PvP|Waiting · Room 5|2".
  std::string key = fmt::format("{}|{}|{}", details, status_line, state.party_size);
  if (key == presence_key_)
    return std::nullopt;
  presence_key_ = std::move(key);
  if (in_room) {
    // Mode 2 in room 14 gives "2:14". A changed status text or party size leaves this key alone,
    // so the room's start time carries on.
    std::string room_key = fmt::format("{}:{}", state.mode, state.room);
    if (room_key != room_key_) {
      room_key_ = std::move(room_key);
      room_start_ = unix_seconds(clock_);
    }
  } else {
    // Clearing the key makes a return to the same room count as a new one.
    room_start_ = 0;
    room_key_.clear();
  }

  nlohmann::ordered_json activity;
  if (in_room)
    activity["details"] = details;
  activity["state"] = status_line;
  activity["timestamps"] = room_start_ > 0 ? nlohmann::ordered_json{{"start", room_start_}}
                                           : nlohmann::ordered_json{{"start", 0}, {"end", 0}};
  // The inner list starts with a number, so it becomes a JSON array: a party of 3 gives {"size":
  // [3, 8]}.
  if (state.party_size > 0)
    activity["party"] = {{"size", {state.party_size, kPartyMax}}};
  activity["assets"] = assets(link);
  activity["type"] = 0;
  return activity;
}

}  // namespace qz::launch

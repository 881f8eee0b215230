// The chat server's frames (`SiteFrame`) and what the launcher makes of one, without the
// application: reading a frame, the room rules, the mention test, the toast's title and click room.
//
// A frame is one JSON object with the tag "t" anywhere in it:
//   "hello" {"characters": [text]}             the signed-in player's character names
//   "msg"   {"room": text, "name": text, "body": text}   a chat message
// Every member of the variant is required; other members are ignored. A missing or repeated
// member (the tag too), a wrong type, another tag or a text that is not one object makes the
// frame invalid.
//
// Rooms: "guild-" + name is a guild room, "pm-" + anything a private conversation, everything
// else (the lobby, "guild", "trade") counts as lobby.
//
// Threads: plain functions of their arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qz::online {

struct SiteHello {
  std::vector<std::string> characters;
  bool operator==(const SiteHello&) const = default;
};
struct SiteMsg {
  std::string room;
  std::string name;
  std::string body;
  bool operator==(const SiteMsg&) const = default;
};
using SiteFrame = std::variant<SiteHello, SiteMsg>;

// The frame `text` holds, or nullopt for an invalid one.
std::optional<SiteFrame> read_site_frame(std::string_view text);

// Which counter a message of `room` adds to.
enum class RoomKind { kGuild, kPm, kLobby };
RoomKind room_kind(std::string_view room);

// A toast to show for a message while no launcher window has the focus.
struct ChatToast {
  std::string title;
  std::string body;
  // The room the page opens when the toast is clicked.
  std::string click_room;
};

// What one frame does, given the connection's own names (a hello replaces them).
struct FrameEffect {
  // The counter a message adds to; none for an invalid frame, a hello or the player's own message.
  std::optional<RoomKind> counted;
  // The toast it raises while no window has the focus: a private message, or one whose body
  // mentions an own name.
  std::optional<ChatToast> toast;
};
FrameEffect apply_site_frame(std::vector<std::string>& own_names, std::string_view text);

// Whether `body` holds one of the non-empty `own_names`, both lower-cased (Unicode full
// lower-casing); inside a word counts.
bool mentions_own_name(std::string_view body, const std::vector<std::string>& own_names);

}  // namespace qz::online

#include "online/site_frame.h"

#include <array>
#include <utility>

#include "base/json_reader.h"
#include "base/unicode.h"

namespace qz::online {
namespace {

using Json = nlohmann::json;
using Members = qz::json::Members<Json>;

constexpr std::string_view kGuildPrefix = "guild-";
constexpr std::string_view kPmPrefix = "pm-";
constexpr std::string_view kLobby = "lobby";
constexpr std::string_view kTitleSeparator = " \u00b7 ";

// The one value of `key` among `members`; nullptr when it is missing or repeated.
const Json* only(const Members& members, std::string_view key) {
  const Json* found = nullptr;
  for (const auto& [name, value] : members) {
    if (name != key)
      continue;
    if (found != nullptr)
      return nullptr;
    found = &value;
  }
  return found;
}

const std::string* only_text(const Members& members, std::string_view key) {
  const Json* value = only(members, key);
  return value != nullptr ? value->get_ptr<const std::string*>() : nullptr;
}

std::string title_of(const SiteMsg& msg) {
  if (msg.room == kLobby)
    return msg.name + std::string(kTitleSeparator) + "Lobby";
  if (msg.room.starts_with(kGuildPrefix))
    return msg.name + std::string(kTitleSeparator) + msg.room.substr(kGuildPrefix.size());
  return msg.name;
}

}  // namespace

std::optional<SiteFrame> read_site_frame(std::string_view text) {
  auto members = qz::json::parse_members<Json>(text);
  if (!members)
    return std::nullopt;
  const std::string* tag = only_text(*members, "t");
  if (tag == nullptr)
    return std::nullopt;
  if (*tag == "hello") {
    const Json* characters = only(*members, "characters");
    if (characters == nullptr || !characters->is_array())
      return std::nullopt;
    SiteHello hello;
    hello.characters.reserve(characters->size());
    for (const Json& name : *characters) {
      if (!name.is_string())
        return std::nullopt;
      hello.characters.push_back(name.get<std::string>());
    }
    return hello;
  }
  if (*tag == "msg") {
    const std::string* room = only_text(*members, "room");
    const std::string* name = only_text(*members, "name");
    const std::string* body = only_text(*members, "body");
    if (room == nullptr || name == nullptr || body == nullptr)
      return std::nullopt;
    return SiteMsg{*room, *name, *body};
  }
  return std::nullopt;
}

RoomKind room_kind(std::string_view room) {
  if (room.starts_with(kGuildPrefix))
    return RoomKind::kGuild;
  if (room.starts_with(kPmPrefix))
    return RoomKind::kPm;
  return RoomKind::kLobby;
}

bool mentions_own_name(std::string_view body, const std::vector<std::string>& own_names) {
  std::optional<std::string> lower_body;
  for (const std::string& name : own_names) {
    if (name.empty())
      continue;
    if (!lower_body)
      lower_body = unicode::to_lower(body);
    if (lower_body->find(unicode::to_lower(name)) != std::string::npos)
      return true;
  }
  return false;
}

FrameEffect apply_site_frame(std::vector<std::string>& own_names, std::string_view text) {
  std::optional<SiteFrame> frame = read_site_frame(text);
  if (!frame)
    return {};
  if (auto* hello = std::get_if<SiteHello>(&*frame)) {
    own_names = std::move(hello->characters);
    return {};
  }
  auto& msg = std::get<SiteMsg>(*frame);
  for (const std::string& own : own_names) {
    if (msg.name == own)
      return {};
  }
  FrameEffect effect{.counted = room_kind(msg.room), .toast = std::nullopt};
  const bool private_message = *effect.counted == RoomKind::kPm;
  if (!private_message && !mentions_own_name(msg.body, own_names))
    return effect;
  std::string title = title_of(msg);
  std::string click_room = private_message ? std::string(kPmPrefix) + msg.name : msg.room;
  effect.toast = ChatToast{std::move(title), std::move(msg.body), std::move(click_room)};
  return effect;
}

}  // namespace qz::online

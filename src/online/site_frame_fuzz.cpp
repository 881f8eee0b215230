// Reads arbitrary bytes as chat frames, one a line, through the frame rules without an
// application: an invalid frame changes nothing, a counted message is never the player's own, and
// a notification's click room follows its room.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "online/site_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> own_names = {"Alpha"};
  while (true) {
    const size_t end = input.find('\n');
    const std::string_view text = input.substr(0, end);
    const std::vector<std::string> before = own_names;
    const auto frame = qz::online::read_site_frame(text);
    const qz::online::FrameEffect effect = qz::online::apply_site_frame(own_names, text);
    if (!frame && (effect.counted || effect.toast || own_names != before))
      std::abort();
    if (effect.toast && !effect.counted)
      std::abort();
    if (effect.counted) {
      const auto& msg = std::get<qz::online::SiteMsg>(*frame);
      for (const std::string& own : own_names)
        if (own == msg.name)
          std::abort();
      if (*effect.counted != qz::online::room_kind(msg.room))
        std::abort();
      if (effect.toast &&
          effect.toast->click_room !=
              (*effect.counted == qz::online::RoomKind::kPm ? "pm-" + msg.name : msg.room))
        std::abort();
    }
    if (end == std::string_view::npos)
      break;
    input.remove_prefix(end + 1);
  }
  return 0;
}

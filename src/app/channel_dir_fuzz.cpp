// Fuzzes where a channel's game lies: for any name and path a page can send (valid UTF-8, split
// at the first NUL), the game directory is the public one or a folder "Quor-..." directly in the
// channels base directory: never a separator, never "..", never anywhere else.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/channel_arg.h"
#include "app/local_store.h"
#include "app/patcher_state.h"
#include "base/utf8.h"

namespace {

std::string temp_dir;

void remove_temp_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(temp_dir, ignored);
}

// The channels base directory is a fresh temporary one (the store needs a home; nothing is
// written to it after start), removed at exit.
qz::app::PatcherState make_patcher() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qz_fuzz_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    std::abort();
  temp_dir = pattern;
  std::atexit(remove_temp_dir);
  auto store = qz::app::open_local_store(pattern);
  if (!store)
    std::abort();
  return qz::app::new_patcher_state(pattern, pattern, nullptr, *store);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!qz::utf8::validate(input))
    return 0;
  const size_t split = input.find('\0');
  qz::app::ChannelArg channel;
  channel.name = input.substr(0, split);
  if (split != std::string_view::npos)
    channel.path = input.substr(split + 1);

  static const qz::app::PatcherState patcher = make_patcher();
  const auto dir = qz::app::channel_game_dir(patcher, channel);
  if (qz::app::is_public_channel(channel)) {
    if (dir != patcher.game_dir)
      std::abort();
    return 0;
  }
  const std::string folder = dir.filename().string();
  if (dir.parent_path() != patcher.channels_base_dir || !folder.starts_with("Quor-") ||
      folder.find_first_of("/\\:.") != std::string::npos)
    std::abort();
  return 0;
}

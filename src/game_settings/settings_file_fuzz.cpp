// Feeds arbitrary bytes to the settings file reader. Beyond memory safety (toml++ included, which
// the depth scan must keep from overflowing its stack), checks that whatever reads as settings is
// written as a text that reads back to the same settings and is written again byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "game_settings/settings_toml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::game_settings;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qz::Result<Settings> settings = settings_from_toml(bytes);
  (void)hotkeys_from_toml(bytes);
  if (!settings)
    return 0;
  const std::string text = settings_to_toml(*settings);
  qz::Result<Settings> again = settings_from_toml(text);
  if (!again || *again != *settings || settings_to_toml(*again) != text)
    std::abort();
  return 0;
}

#include "launch/link_settings.h"

#include "game_link_settings.h"

namespace qz::launch {

namespace {

template <size_t N>
Scrambled compiled_in(const uint8_t (&masked)[N], const uint8_t (&pad)[N]) {
  return Scrambled(ScrambledData{masked, pad});
}

}  // namespace

LinkSettings built_in_link_settings() {
  namespace built_in = game_link_settings;
  return LinkSettings{
      .pipe_prefix = compiled_in(built_in::kPipePrefixMasked, built_in::kPipePrefixPad),
      .key_mask = compiled_in(built_in::kKeyMaskMasked, built_in::kKeyMaskPad),
      .config_var = compiled_in(built_in::kConfigVarMasked, built_in::kConfigVarPad),
      .key_var = compiled_in(built_in::kKeyVarMasked, built_in::kKeyVarPad),
      .map_path_var = compiled_in(built_in::kMapPathVarMasked, built_in::kMapPathVarPad),
  };
}

}  // namespace qz::launch

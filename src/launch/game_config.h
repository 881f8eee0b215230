// `GameConfig`, the game's start-up configuration, and its text: one compact JSON object (no
// white space) with its 19 keys always present, in their fixed order. The optional numbers are
// written in decimal or as null (`write_debug_option`); a non-finite float of "debug_teleport" is
// null. Also the monitor the game starts on, by its window mode.
//
// Threads: plain functions; `choose_monitor` waits for the main thread (call it from a task).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.h"
#include "framework/window.h"

namespace qz::launch {

struct GameConfig {
  uint32_t window_mode = 0;
  uint32_t screen_width = 0;
  uint32_t screen_height = 0;
  uint32_t bgm = 0;
  uint32_t fx_sound = 0;
  uint32_t visual_effect = 0;
  uint32_t texture_quality = 0;
  int32_t monitor_x = 0;
  int32_t monitor_y = 0;
  std::string game_sha1{};  // of "quor.dat", or empty
  std::string shim_sha1{};  // of "quor_shim.dll", or empty
  std::string channel{};    // the channel's name, else its path
  bool multi_client = false;
  std::optional<uint32_t> debug_map{};
  std::optional<std::array<float, 3>> debug_teleport{};
  bool debug_attack = false;
  std::optional<uint16_t> debug_bridge{};
  bool debug_quiet = false;
  std::optional<uint32_t> debug_start_delay{};
};

// Appends `"key":` and the number, or null when absent (the caller writes the separators).
void write_debug_option(std::string& out, std::string_view key, std::optional<uint32_t> value);

// The configuration's text. Texts that are not UTF-8 have their bad bytes replaced.
std::string game_config_text(const GameConfig& config);

// The monitor of the game's window mode: 0, the monitor at the desktop's point (0, 0), else the
// primary one; 2, the monitor that holds the launcher's window "main"; other modes, none. None
// too when the desktop cannot tell.
std::optional<framework::Monitor> choose_monitor(framework::AppHandle& app, uint32_t window_mode);

// Takes the monitor's size and top-left corner into `config` (nothing when there is none).
void apply_monitor(GameConfig& config, const std::optional<framework::Monitor>& monitor);

}  // namespace qz::launch

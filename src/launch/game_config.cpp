/*
 * Builds the JSON by appending to one string, so the order of the calls in game_config_text is the
 * order of the keys; the default nlohmann object would sort them by name. The write helpers append
 * a key and its value but no separator, and game_config_text supplies the commas and braces. The
 * text is a snapshot of the fields, so a monitor found by choose_monitor must go through
 * apply_monitor before the text is made.
 */
#include "launch/game_config.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace qz::launch {

namespace {

// The key goes in unescaped, so it must hold no quote, backslash or control character; the keys
// written below are plain literals.
void write_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

void write_text(std::string& out, std::string_view key, const std::string& text) {
  write_key(out, key);
  // The replace handler matters: with the default strict one, dump throws on bytes that are not
  // UTF-8. Non-ASCII text stays as it is.
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_bool(std::string& out, std::string_view key, bool value) {
  write_key(out, key);
  out += value ? "true" : "false";
}

template <class Number>
void write_number(std::string& out, std::string_view key, Number value) {
  write_key(out, key);
  out += fmt::format("{}", value);
}

void write_teleport(std::string& out, const std::optional<std::array<float, 3>>& value) {
  write_key(out, "debug_teleport");
  if (!value) {
    out += "null";
    return;
  }
  out += '[';
  for (size_t i = 0; i < value->size(); ++i) {
    if (i)
      out += ',';
    const float f = (*value)[i];
    // JSON has no NaN or infinity, and fmt would print them as bare words that break the whole
    // object. Finite floats get their shortest exact form, so -2.0f becomes -2.
    out += std::isfinite(f) ? fmt::format("{}", f) : std::string("null");
  }
  out += ']';
}

}  // namespace

void write_debug_option(std::string& out, std::string_view key, std::optional<uint32_t> value) {
  write_key(out, key);
  out += value ? fmt::format("{}", *value) : std::string("null");
}

std::string game_config_text(const GameConfig& config) {
  std::string out = "{";
  write_number(out, "window_mode", config.window_mode);
  out += ',';
  write_number(out, "screen_width", config.screen_width);
  out += ',';
  write_number(out, "screen_height", config.screen_height);
  out += ',';
  write_number(out, "bgm", config.bgm);
  out += ',';
  write_number(out, "fx_sound", config.fx_sound);
  out += ',';
  write_number(out, "visual_effect", config.visual_effect);
  out += ',';
  write_number(out, "texture_quality", config.texture_quality);
  out += ',';
  write_number(out, "monitor_x", config.monitor_x);
  out += ',';
  write_number(out, "monitor_y", config.monitor_y);
  out += ',';
  write_text(out, "game_sha1", config.game_sha1);
  out += ',';
  write_text(out, "shim_sha1", config.shim_sha1);
  out += ',';
  write_text(out, "channel", config.channel);
  out += ',';
  write_bool(out, "multi_client", config.multi_client);
  out += ',';
  write_debug_option(out, "debug_map", config.debug_map);
  out += ',';
  write_teleport(out, config.debug_teleport);
  out += ',';
  write_bool(out, "debug_attack", config.debug_attack);
  out += ',';
  write_debug_option(
      out, "debug_bridge",
      config.debug_bridge ? std::optional<uint32_t>(*config.debug_bridge) : std::nullopt);
  out += ',';
  write_bool(out, "debug_quiet", config.debug_quiet);
  out += ',';
  write_debug_option(out, "debug_start_delay", config.debug_start_delay);
  out += '}';
  return out;
}

std::optional<framework::Monitor> choose_monitor(framework::AppHandle& app, uint32_t window_mode) {
  if (window_mode == 0) {
    Result<std::optional<framework::Monitor>> monitor = app.monitor_at(0, 0);
    // A failed query and an empty answer both become nullopt, which makes apply_monitor leave the
    // configured size alone.
    return monitor ? *monitor : std::nullopt;
  }
  if (window_mode == 2) {
    std::shared_ptr<framework::Window> main = app.get_window("main");
    if (!main)
      return std::nullopt;
    Result<std::optional<framework::Monitor>> monitor = main->current_monitor();
    return monitor ? *monitor : std::nullopt;
  }
  return std::nullopt;
}

void apply_monitor(GameConfig& config, const std::optional<framework::Monitor>& monitor) {
  if (!monitor)
    return;
  config.screen_width = static_cast<uint32_t>(monitor->width);
  config.screen_height = static_cast<uint32_t>(monitor->height);
  // The corner stays signed, since a monitor left of or above the desktop's origin has negative
  // coordinates.
  config.monitor_x = monitor->x;
  config.monitor_y = monitor->y;
}

}  // namespace qz::launch

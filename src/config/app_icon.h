// The launcher's icon, drawn at build time by tools/draw_icon.cpp (our own artwork): the
// default window icon that every window without an icon of its own gets, and the same
// artwork as a 256 x 256 PNG that the deep-link entry names. The install step puts the
// artwork at the packaging sizes under the XDG icon theme folder. Constant data.
#pragma once

#include <cstdint>
#include <span>

namespace qz::config {

inline constexpr uint32_t kWindowIconSize = 32;

// 32 x 32 pixels, 8-bit RGBA, rows from top to bottom: 4,096 bytes, not compressed.
std::span<const uint8_t, kWindowIconSize * kWindowIconSize * 4> default_window_icon();

// The artwork as a PNG file of 256 x 256 pixels.
std::span<const uint8_t> app_icon_png();

}  // namespace qz::config

#pragma once
// The attention badge: an orange disc laid over the main window's icon.
#include <array>
#include <cstdint>
#include <vector>

namespace ql {

inline constexpr int kBadgeSize = 32;
using RgbaImage32 = std::array<std::uint8_t, kBadgeSize * kBadgeSize * 4>;

// 32 x 32 straight-alpha RGBA, rows top to bottom: colour 255,165,40, alpha a disc of radius 14.
RgbaImage32 draw_badge_overlay();

// The program's window icon, 32 x 32 straight-alpha RGBA.
RgbaImage32 window_icon_pixels();

// The icon with the overlay shrunk to half size in its bottom-right quarter, where a taskbar puts
// an overlay on its button (source-over, straight alpha).
RgbaImage32 lay_overlay_on_icon(const RgbaImage32& icon, const RgbaImage32& overlay);

} // namespace ql

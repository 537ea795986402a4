/*
 * Computes small icons pixel by pixel. Shapes are drawn from each pixel's distance to an edge,
 * clamped to a short ramp that smooths the outline. The disc and the tile share one array format,
 * which lay_overlay_on_icon takes for both its inputs, blending the halved overlay into a copy of
 * the icon.
 */
#include "desktop/badge.h"

#include <algorithm>
#include <cmath>

namespace ql {

RgbaImage32 draw_badge_overlay() {
    RgbaImage32 px{};
    for (int y = 0; y < kBadgeSize; ++y) {
        for (int x = 0; x < kBadgeSize; ++x) {
            // 15.5 is the middle of pixel indices 0 to 31, so the disc is symmetric.
            float dx = float(x) - 15.5f, dy = float(y) - 15.5f;
            float d = std::sqrt(dx * dx + dy * dy);
            // Full up to distance 14 and gone from 15 on; 14.5 gives 0.5, stored as 127.
            float a = std::clamp((14.0f - d) + 1.0f, 0.0f, 1.0f) * 255.0f;
            std::uint8_t* p = &px[(y * kBadgeSize + x) * 4];
            p[0] = 255;
            p[1] = 165;
            p[2] = 40;
            p[3] = static_cast<std::uint8_t>(std::clamp(a, 0.0f, 255.0f));
        }
    }
    return px;
}

RgbaImage32 window_icon_pixels() {
    // A rounded dark tile with a light ring: readable at 16 px, drawn here so no file is needed.
    RgbaImage32 px{};
    for (int y = 0; y < kBadgeSize; ++y) {
        for (int x = 0; x < kBadgeSize; ++x) {
            float fx = float(x) + 0.5f, fy = float(y) + 0.5f;
            // Rounded square of radius 6 inside a 1 px margin.
            float qx = std::max(std::abs(fx - 16.0f) - 9.0f, 0.0f);
            float qy = std::max(std::abs(fy - 16.0f) - 9.0f, 0.0f);
            // Negative inside the tile. Along the middle row the edge lies 9 + 6 = 15 from the
            // centre at 16, so the tile spans 1 to 31.
            float outside = std::sqrt(qx * qx + qy * qy) - 6.0f;
            float tile = std::clamp(0.5f - outside, 0.0f, 1.0f);
            float r = std::sqrt((fx - 16.0f) * (fx - 16.0f) + (fy - 15.0f) * (fy - 15.0f));
            // Full within 0.6 of radius 7, fading to nothing at 1.6.
            float ring = std::clamp(1.6f - std::abs(r - 7.0f), 0.0f, 1.0f);
            float tail = (fx > 18.0f && fx < 25.0f && std::abs((fy - fx) - 1.0f) < 1.6f) ? 1.0f : 0.0f;
            // The larger of the two, not their sum, keeps ink at 1 or below where ring and tail
            // meet; more would push the channels past 255.
            float ink = std::max(ring, tail) * tile;
            std::uint8_t* p = &px[(y * kBadgeSize + x) * 4];
            p[0] = static_cast<std::uint8_t>(20 + ink * (125 - 20));
            p[1] = static_cast<std::uint8_t>(24 + ink * (211 - 24));
            p[2] = static_cast<std::uint8_t>(36 + ink * (252 - 36));
            p[3] = static_cast<std::uint8_t>(tile * 255.0f);
        }
    }
    return px;
}

RgbaImage32 lay_overlay_on_icon(const RgbaImage32& icon, const RgbaImage32& overlay) {
    RgbaImage32 out = icon;
    constexpr int half = kBadgeSize / 2;
    for (int y = 0; y < half; ++y) {
        for (int x = 0; x < half; ++x) {
            // 2 x 2 box average in premultiplied form, so transparent pixels lend no colour.
            float sum[3] = {0, 0, 0}, alpha = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const std::uint8_t* p = &overlay[((2 * y + dy) * kBadgeSize + 2 * x + dx) * 4];
                    float a = p[3] / 255.0f;
                    for (int c = 0; c < 3; ++c) sum[c] += p[c] * a;
                    alpha += a;
                }
            float sa = alpha / 4.0f;
            std::uint8_t* d = &out[((half + y) * kBadgeSize + half + x) * 4];
            float da = d[3] / 255.0f;
            float oa = sa + da * (1.0f - sa);
            for (int c = 0; c < 3; ++c) {
                // Dividing by the summed alpha undoes the weighting: one opaque pixel among three
                // clear ones keeps its full colour, with sa at 0.25.
                float src = alpha > 0 ? sum[c] / alpha : 0.0f;
                // Colour 255 at sa 0.25 over an opaque 20 gives 63.75 + 15, rounded to 79. The
                // check on oa avoids dividing zero by zero.
                float v = oa > 0 ? (src * sa + d[c] * da * (1.0f - sa)) / oa : 0.0f;
                d[c] = static_cast<std::uint8_t>(std::lround(v));
            }
            d[3] = static_cast<std::uint8_t>(std::lround(oa * 255.0f));
        }
    }
    return out;
}

} // namespace ql

/*
 * Checks the generated badge disc pixel by pixel, then its placement on the window icon. Images
 * are 32 by 32, row by row, with four bytes per pixel in the order red, green, blue, alpha.
 */
#include <gtest/gtest.h>

#include "desktop/badge.h"

namespace ql {
namespace {

// Alpha is the fourth byte of a pixel: x 1, y 15 gives (15 * 32 + 1) * 4 + 3 = 1927.
int alpha(const RgbaImage32& px, int x, int y) { return px[(y * kBadgeSize + x) * 4 + 3]; }

TEST(Badge, PixelTable) {
    RgbaImage32 px = draw_badge_overlay();
    ASSERT_EQ(px.size(), 4096u);
    int opaque = 0, clear = 0, partial = 0;
    for (int i = 0; i < 1024; ++i) {
        // The colour is the same even where the pixel is fully clear; only alpha draws the shape.
        EXPECT_EQ(px[i * 4 + 0], 255);
        EXPECT_EQ(px[i * 4 + 1], 165);
        EXPECT_EQ(px[i * 4 + 2], 40);
        int a = px[i * 4 + 3];
        (a == 255 ? opaque : a == 0 ? clear : partial)++;
    }
    // The three counts add up to 1024, so a pixel that changes class upsets two of them.
    EXPECT_EQ(opaque, 616);
    EXPECT_EQ(clear, 308);
    EXPECT_EQ(partial, 100);

    struct Sample {
        int x, y, a;
    };
    for (auto [x, y, a] : {Sample{0, 0, 0}, {0, 15, 0}, {1, 15, 125}, {2, 15, 255}, {5, 5, 38}, {15, 15, 255},
                           {16, 15, 255}, {15, 16, 255}, {16, 16, 255}})
        EXPECT_EQ(alpha(px, x, y), a) << x << "," << y;

    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // Mirroring left to right, top to bottom and across the diagonal catches an off-centre
            // disc that the samples could miss.
            EXPECT_EQ(alpha(px, x, y), alpha(px, 31 - x, y));
            EXPECT_EQ(alpha(px, x, y), alpha(px, x, 31 - y));
            EXPECT_EQ(alpha(px, x, y), alpha(px, y, x));
        }
}

TEST(Badge, LaidInTheIconsBottomRightQuarter) {
    RgbaImage32 icon = window_icon_pixels(), disc = draw_badge_overlay();
    RgbaImage32 shown = lay_overlay_on_icon(icon, disc);
    auto at = [](const RgbaImage32& p, int x, int y, int c) { return int(p[(y * 32 + x) * 4 + c]); };
    // Outside that quarter the icon is untouched.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (x < 16 || y < 16)
                for (int c = 0; c < 4; ++c) ASSERT_EQ(at(shown, x, y, c), at(icon, x, y, c)) << x << "," << y;
    // The disc's centre lands at the quarter's centre, fully orange; its clear corner keeps the icon.
    const int orange[4] = {255, 165, 40, 255};
    // The quarter spans 16 to 31, so the 32-pixel disc is halved and its middle falls at 24.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(at(shown, 24, 24, c), orange[c]);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(at(shown, 16, 16, c), at(icon, 16, 16, c));
}

} // namespace
} // namespace ql

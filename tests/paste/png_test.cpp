/*
 * Encodes raw RGBA pixels with clipboard_image_to_png and checks the result twice: byte by byte
 * against the PNG layout, and by decoding it with libpng. A second test feeds sizes that do not
 * fit the data, or that make no image, and checks which step refuses them.
 */
#include <gtest/gtest.h>

#include <png.h>

#include "paste/png_image.h"

namespace ql {
namespace {

// PNG stores its integers with the highest byte first: 0, 0, 0, 2 is 2.
std::uint32_t be32(const std::uint8_t* p) { return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// The chunk types of a PNG file in order.
std::vector<std::string> chunk_types(const std::vector<std::uint8_t>& png) {
    std::vector<std::string> types;
    // Starts behind the 8-byte signature. A chunk is length, type, data and checksum, so the next
    // one is 12 bytes plus the data further on: IHDR has 13 bytes of data and ends at 33. The
    // condition keeps the length and type fields inside the buffer.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint32_t length = be32(&png[at]);
        types.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
        at += 12 + length;
    }
    return types;
}

TEST(ClipboardPng, EncodesRgbaWithAlphaInThreeKindsOfChunk) {
    // 2 x 2: opaque red, fully transparent green, half-transparent blue, opaque white; then
    // surplus bytes past width*4*height, which are ignored.
    const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128, 255, 255, 255, 255, 9, 9, 9};
    auto png = clipboard_image_to_png(rgba, 2, 2);
    ASSERT_TRUE(png) << png.error();
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The signature takes 8 bytes and IHDR 25, so the fixed offsets read below are all inside the
    // data.
    ASSERT_GT(png->size(), 33u);
    EXPECT_TRUE(std::equal(signature, signature + 8, png->begin()));
    // IHDR: width, height, bit depth 8, colour type 6, compression 0, filter 0, interlace 0.
    EXPECT_EQ(be32(&(*png)[16]), 2u);
    EXPECT_EQ(be32(&(*png)[20]), 2u);
    EXPECT_EQ(std::vector<int>(png->begin() + 24, png->begin() + 29), (std::vector<int>{8, 6, 0, 0, 0}));
    auto types = chunk_types(*png);
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    // Nothing but pixel data may stand between the two, so no extra chunks such as text or time
    // are written.
    for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png->data(), png->size())) << image.message;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(decoded, std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + 16));
}

TEST(ClipboardPng, RefusesDataThatDoesNotMakeTheImage) {
    // Four bytes are just enough for one pixel. This shows that the refusals below come from the
    // sizes.
    const std::vector<std::uint8_t> four(4, 7);
    auto one = clipboard_image_to_png(four, 1, 1);
    ASSERT_TRUE(one) << one.error();

    struct Case {
        std::size_t bytes;
        std::uint32_t width, height;
        std::string error_start;
    };
    // Two by two needs 16 bytes, so 15 are refused. The second size needs nearly 2^66 bytes, more
    // than 64 bits can count. With a zero side, zero bytes are enough, so the length check passes
    // and the encoder is the one to refuse.
    const Case cases[] = {
        {15, 2, 2, "invalid clipboard image data"},                  // one byte short
        {16, 0xFFFFFFFFu, 0xFFFFFFFFu, "invalid clipboard image data"}, // past 64 bits
        {0, 0, 0, "png encode: "},
        {0, 0, 3, "png encode: "},
        {0, 0xFFFFFFFFu, 0, "png encode: "},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> data(c.bytes, 1);
        auto r = clipboard_image_to_png(data, c.width, c.height);
        ASSERT_FALSE(r) << c.width << "x" << c.height;
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
        if (c.error_start == "png encode: ") {
            EXPECT_GT(r.error().size(), c.error_start.size()) << "the encoder's message";
        }
    }
}

} // namespace
} // namespace ql

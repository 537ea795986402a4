#pragma once
// A clipboard image as a PNG file: 8-bit RGBA, not interlaced, only IHDR, IDAT and IEND.
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace ql {

// Uses the first width*4*height bytes of rgba. Errors: "invalid clipboard image data" (fewer
// bytes, or a size past 64 bits), "png encode: {encoder message}" (a zero width or height too).
Result<std::vector<std::uint8_t>> clipboard_image_to_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                         std::uint32_t height);

} // namespace ql

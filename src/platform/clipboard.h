#pragma once
// The desktop clipboard's image, GTK-free: the desktop program places a GTK implementation; a
// program without a display has none, which reads as an empty clipboard.
#include <cstdint>
#include <vector>

#include "core/result.h"

namespace ql {

// 4 bytes per pixel, red, green, blue, alpha, rows from the top, each `width` pixels long.
struct ClipboardImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Fails when the clipboard holds no image (empty, text, another format) or cannot be read.
    // Called from any thread but the one that runs the clipboard (it waits for that thread).
    virtual Result<ClipboardImage> read_image() = 0;
};

} // namespace ql

/*
 * Turns raw RGBA pixels into a PNG held in memory, using libpng. The entry function checks the
 * size, copies the pixels and builds the row pointers; the encoder then runs libpng, whose
 * callbacks gather output, warnings and the error text in one shared struct. A libpng error jumps
 * back into the encoder, which frees libpng's structs and reports failure, and the entry function
 * builds the message.
 */
#include "paste/png_image.h"

#include <csetjmp>
#include <png.h>
#include <string>

namespace ql {

namespace {

// Reaches the callbacks as both the error pointer and the I/O pointer of libpng, so it must
// outlive the png struct.
struct Encoder {
    std::vector<std::uint8_t> out;
    std::string warnings;
    std::string error;
};

void on_error(png_structp png, png_const_charp message) {
    static_cast<Encoder*>(png_get_error_ptr(png))->error = message ? message : "unknown error";
    // libpng forbids an error handler to return, so the message is stored before the jump.
    png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp message) {
    auto* e = static_cast<Encoder*>(png_get_error_ptr(png));
    if (!e->warnings.empty()) e->warnings += "; ";
    e->warnings += message ? message : "warning";
}

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto& out = static_cast<Encoder*>(png_get_io_ptr(png))->out;
    out.insert(out.end(), data, data + length);
}

// The encoding with libpng's longjmp error path kept away from anything with a destructor.
bool encode(Encoder& encoder, std::vector<png_bytep>& rows, std::uint32_t width, std::uint32_t height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &encoder, on_error, on_warning);
    if (!png) {
        encoder.error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        encoder.error = "out of memory";
        return false;
    }
    // Reached a second time, with a nonzero result, when on_error jumps. Both pointers are set
    // before this point and left alone until they are destroyed, so they still hold good values
    // after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &encoder, on_write, nullptr);
    // Level 1 is zlib's fastest, at the price of a larger file.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // libpng reads as many row pointers as the header's height says, not as many as the vector
    // holds, so the two must agree.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

Result<std::vector<std::uint8_t>> clipboard_image_to_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                         std::uint32_t height) {
    std::uint64_t row_bytes = std::uint64_t(width) * 4;
    std::uint64_t needed = 0;
    // A 2 by 3 image needs 8 * 3 = 24 bytes. Bytes past that are ignored.
    if (__builtin_mul_overflow(row_bytes, std::uint64_t(height), &needed) || needed > rgba.size())
        return err("invalid clipboard image data");
    // libpng's row pointers are not const, so they point into a copy, which must live until
    // encoding ends.
    std::vector<std::uint8_t> pixels(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(needed));
    // No rows for an empty image (its height may still be huge): the encoder refuses it first.
    std::vector<png_bytep> rows(needed ? height : 0);
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + y * std::size_t(row_bytes);

    Encoder encoder;
    if (!encode(encoder, rows, width, height)) {
        std::string message = encoder.error;
        if (!encoder.warnings.empty()) message += ": " + encoder.warnings;
        return err("png encode: " + message);
    }
    return std::move(encoder.out);
}

} // namespace ql

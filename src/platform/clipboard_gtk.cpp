/*
 * Reads an image from the GTK clipboard on behalf of another thread. The caller queues a request
 * on the default main context and blocks on a future; GTK's thread asks for the image, converts
 * the pixbuf it receives and fulfils the promise. The request is shared by reference count, so
 * whichever side finishes last frees it.
 */
#include "platform/clipboard_gtk.h"

#include <future>
#include <gtk/gtk.h>

namespace ql {

namespace {

// Any pixbuf layout (with or without alpha, any row stride) as tight RGBA rows.
Result<ClipboardImage> to_rgba(GdkPixbuf* pixbuf) {
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return err("unsupported clipboard image format");
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    // Rows may be padded: 3 RGB pixels take 9 bytes, but the next row may start at byte 12. Rows
    // are therefore found by stride and pixels by channel count.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (width < 0 || height < 0 || channels < (alpha ? 4 : 3)) return err("unsupported clipboard image format");
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    ClipboardImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
    std::uint8_t* out = image.rgba.data();
    for (int y = 0; y < height; ++y) {
        const guint8* row = pixels + std::size_t(y) * std::size_t(stride);
        for (int x = 0; x < width; ++x, out += 4) {
            const guint8* p = row + std::size_t(x) * std::size_t(channels);
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            // A source without alpha becomes fully opaque.
            out[3] = alpha ? p[3] : 255;
        }
    }
    return image;
}

class GtkImageClipboard final : public Clipboard {
public:
    explicit GtkImageClipboard(std::chrono::milliseconds wait) : wait_(wait) {}

    Result<ClipboardImage> read_image() override {
        // The request and its answer belong to GTK's thread; this thread only waits.
        auto request = std::make_shared<Request>();
        auto answer = request->promise.get_future();
        // The main context owns this heap copy of the pointer and deletes it through the last
        // argument once the source is done.
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &GtkImageClipboard::start, new std::shared_ptr<Request>(request),
                                   [](gpointer p) { delete static_cast<std::shared_ptr<Request>*>(p); });
        // After a timeout the request stays alive through GTK's copy, so a late answer still has a
        // valid promise to fill, and nobody reads it.
        if (answer.wait_for(wait_) != std::future_status::ready) return err("the clipboard did not answer");
        return answer.get();
    }

private:
    struct Request {
        std::promise<Result<ClipboardImage>> promise;
    };

    static gboolean start(gpointer p) {
        // A second copy is needed because the first is deleted after this function returns, while
        // the image may arrive later.
        auto* request = new std::shared_ptr<Request>(*static_cast<std::shared_ptr<Request>*>(p));
        gtk_clipboard_request_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &GtkImageClipboard::received, request);
        return G_SOURCE_REMOVE;
    }

    // Takes back ownership of the pointer made in start. The pixels are copied out here, on GTK's
    // thread, so the waiting thread never touches the pixbuf.
    static void received(::GtkClipboard*, GdkPixbuf* pixbuf, gpointer p) {
        std::unique_ptr<std::shared_ptr<Request>> request(static_cast<std::shared_ptr<Request>*>(p));
        (*request)->promise.set_value(pixbuf ? to_rgba(pixbuf) : Result<ClipboardImage>(err("no image on the clipboard")));
    }

    std::chrono::milliseconds wait_;
};

} // namespace

std::shared_ptr<Clipboard> make_gtk_clipboard(std::chrono::milliseconds wait) {
    return std::make_shared<GtkImageClipboard>(wait);
}

} // namespace ql

// The GL probe: whether the web views' GL is a CPU rasterizer.
#include "desktop/gl_probe.h"

#include <epoxy/gl.h>
#include <filesystem>
#include <gtk/gtk.h>
#include <regex>

namespace ql::webview {

bool is_software_renderer(std::string_view renderer) {
    static const std::regex software("llvmpipe|softpipe|swrast|swiftshader|lavapipe|software", std::regex::icase);
    return std::regex_search(renderer.begin(), renderer.end(), software);
}

namespace {

// A GL that runs on a GPU needs its device: a DRM render node (or NVIDIA's own device). Without
// one the GL can only be a CPU rasterizer, and loading it to ask (the probe's context) took a
// tenth of a second of the start.
bool has_gpu_device() {
    std::error_code ec;
    if (std::filesystem::exists("/dev/nvidia0", ec)) return true;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
}

} // namespace

bool gl_is_software() {
    static const bool software = [] {
        const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
        if (forced && *forced && std::string_view(forced) != "0") return true;
        if (!has_gpu_device()) return true;
        GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_widget_realize(probe);
        bool soft = true;
        GError* e = nullptr;
        GdkGLContext* gl = gdk_window_create_gl_context(gtk_widget_get_window(probe), &e);
        if (gl && gdk_gl_context_realize(gl, &e)) {
            gdk_gl_context_make_current(gl);
            const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
            soft = !name || is_software_renderer(name);
            gdk_gl_context_clear_current();
        }
        if (e) g_error_free(e);
        if (gl) g_object_unref(gl);
        gtk_widget_destroy(probe);
        return soft;
    }();
    return software;
}

} // namespace ql::webview

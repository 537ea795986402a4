// The floor of a first paint in this web view on this machine: a window that shows a one-line page
// from an app scheme of its own, and nothing else (no bridge, no back-end, no script). Its window,
// background and engine settings are the main window's, so the first-paint benchmark can set the
// program's figure against it, measured in the same run.
//
// usage: webview_floor
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "desktop/gl_probe.h"

namespace {

// Same colour as the main window before its page draws; the line's bar is what the probe sees.
constexpr std::string_view kPage =
    "<!doctype html><html style=\"background:#090b11\"><body style=\"margin:0;font:14px sans-serif;color:#c8d0e0\">"
    "<div style=\"padding:10px 12px;background:#161b26\">first paint</div></body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage.data(), gssize(kPage.size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, gint64(kPage.size()), "text/html");
    g_object_unref(stream);
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    // As the program does: under a CPU rasterizer the page paints on the CPU.
    if (ql::webview::gl_is_software()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);

    WebKitWebContext* web = webkit_web_context_new();
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), "floor");
    webkit_web_context_register_uri_scheme(web, "floor", serve, nullptr, nullptr);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web));
    webkit_settings_set_enable_webgl(webkit_web_view_get_settings(view), FALSE);
    GdkRGBA bg{9 / 255.0, 11 / 255.0, 17 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &bg);

    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #090b11; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 1200, 780);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, "floor://localhost/index.html");
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}

// The peer of the window benchmarks: a bare WebKitGTK window, with the engine's defaults (its own
// default web context, no scheme, no settings changed), a page loaded from about:blank, the main
// window's size and background colour, and nothing else. The window itself has that colour too, as
// the program's has: GTK paints a window before its web view has drawn anything, in the theme's
// colour otherwise, and the first-paint probe would take that light grey for the page's first frame.
//
// usage: webview_bare [paint|keys]
//   paint  (the default) a line on a bar, which the first-paint probe sees drawn
//   keys   a line that each key pressed is appended to (Backspace takes the last one off), for
//          the key-to-screen benchmark; the line sits at the top left, 14px monospace
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr const char* kPaint =
    "<!doctype html><html style=\"background:#090b11\"><body style=\"margin:0;font:14px sans-serif;color:#c8d0e0\">"
    "<div style=\"padding:10px 12px;background:#161b26\">first paint</div></body></html>";

constexpr const char* kKeys =
    "<!doctype html><html style=\"background:#090b11\"><body style=\"margin:0\">"
    "<div id=\"line\" style=\"padding:8px 10px;font:14px monospace;color:#c9d1d9;white-space:pre\"></div>"
    "<script>const line = document.getElementById('line');"
    "addEventListener('keydown', (e) => {"
    "  if (e.key === 'Backspace') line.textContent = line.textContent.slice(0, -1);"
    "  else if (e.key.length === 1) line.textContent += e.key;"
    "  e.preventDefault();"
    "});</script></body></html>";

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    bool keys = argc > 1 && std::strcmp(argv[1], "keys") == 0;

    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #090b11; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    GdkRGBA bg{9 / 255.0, 11 / 255.0, 17 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &bg);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "webview_bare");
    gtk_window_set_default_size(GTK_WINDOW(win), 1200, 780);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(view, keys ? kKeys : kPaint, "about:blank");
    gtk_widget_show_all(win);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    gtk_main();
    return 0;
}

// The app's scheme: assets out of the embedded table, with the content security policy.
#include "desktop/gtk_shell.h"

#include "desktop/asset_server.h"

namespace ql::webview {

// Looks the request's path up through serve_asset and finishes the request exactly once, with an
// error when the lookup fails or with a 200 response otherwise.
void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const char* raw = webkit_uri_scheme_request_get_path(request);
    // A path such as "/a%20b.js" is looked up as "/a b.js"; a missing path, or one with a
    // malformed escape, gives null and is served as "/".
    gchar* path = raw ? g_uri_unescape_string(raw, nullptr) : nullptr; // table paths are plain text
    auto served = serve_asset(*shell->ctx_.assets, shell->ctx_.csp, path ? path : "/");
    g_free(path);
    if (!served) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    // The stream may be read after this function returns, so the body moves to the heap first and
    // the bytes point into it without a copy; the free function deletes the string with the last
    // reference.
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    // Setting headers replaces all of them, Content-Type included.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", served->content_type.c_str());
    soup_message_headers_replace(headers, "Content-Security-Policy", served->csp.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    // This call takes ownership of the headers, so they are not released below with the other
    // objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace ql::webview

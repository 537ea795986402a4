/*
 * Derives an SFTP window's label, page address and title from a server's id, name and host, and
 * looks that name and host up in the configuration.
 */
#include "desktop/sftp_window.h"

#include <fmt/format.h>
#include <glib.h>

#include "store/config_file.h"

namespace ql {

std::string sftp_window_label(std::string_view server_id) { return fmt::format("sftp-{}", server_id); }

// Works byte by byte, so "a&b" becomes "a%26b" and a two-byte UTF-8 letter becomes two escapes.
std::string percent_encode(std::string_view text) {
    // Everything but RFC 3986's unreserved characters, in upper-case hex.
    gchar* escaped = g_uri_escape_bytes(reinterpret_cast<const guint8*>(text.data()), text.size(), nullptr);
    std::string out = escaped ? escaped : "";
    g_free(escaped);
    return out;
}

std::string sftp_window_page(std::string_view server_id) { return "index.html?sftp=" + percent_encode(server_id); }

std::string sftp_window_title(std::optional<std::string> name, std::optional<std::string> host, bool found) {
    std::string display = "SFTP";
    // A found server with neither name nor host leaves nothing before the dash.
    if (found) display = (name && !name->empty()) ? *name : host.value_or("");
    return fmt::format("{} \u2014 SFTP", display);
}

bool closes_with_main(std::string_view label) { return label.size() >= 5 && label.starts_with("sftp-"); }

Result<std::optional<ServerLabel>> find_server_label(std::string_view server_id) {
    Config config = TRY(load_config_file()); // without config_lock: only read
    for (const Server& server : config.servers)
        if (server.id == server_id) return std::optional<ServerLabel>(ServerLabel{server.name, server.host});
    // An unknown id is a success holding nothing, so callers can tell it from a failed load.
    return std::optional<ServerLabel>();
}

} // namespace ql

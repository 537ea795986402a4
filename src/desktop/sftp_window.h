#pragma once
// SFTP windows: one per server, labelled "sftp-{id}", showing the app's page with ?sftp={id}.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ql {

inline constexpr int kSftpWidth = 980, kSftpHeight = 640, kSftpMinWidth = 640, kSftpMinHeight = 400;

std::string sftp_window_label(std::string_view server_id);
// The id is percent-encoded, so "&", "#" or "?" in it cannot change the page's query.
std::string sftp_window_page(std::string_view server_id);
// "{name} — SFTP": the server's name, its host when the name is empty, "SFTP" when not found.
std::string sftp_window_title(std::optional<std::string> name, std::optional<std::string> host, bool found);
// Whether a window goes when window "main" is destroyed.
bool closes_with_main(std::string_view label);

std::string percent_encode(std::string_view text);

struct ServerLabel {
    std::string name, host;
};
// The name and host of the first server with that id in servers.toml (nullopt when none); the
// load's error text unchanged when the file cannot be read.
Result<std::optional<ServerLabel>> find_server_label(std::string_view server_id);

} // namespace ql

#include "desktop/sftp_window.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <toml++/toml.h>

#include "core/os_error.h"
#include "desktop/explorer_verbs.h"

namespace ql {

std::string sftp_window_label(std::string_view server_id) { return fmt::format("sftp-{}", server_id); }

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string sftp_window_page(std::string_view server_id) { return "index.html?sftp=" + percent_encode(server_id); }

std::string sftp_window_title(std::optional<std::string> name, std::optional<std::string> host, bool found) {
    std::string display = "SFTP";
    if (found) display = (name && !name->empty()) ? *name : host.value_or("");
    return fmt::format("{} \u2014 SFTP", display);
}

bool closes_with_main(std::string_view label) { return label.size() >= 5 && label.starts_with("sftp-"); }

namespace {

// servers.toml beside the executable when it exists there, else under the user's config folder.
std::filesystem::path config_file() {
    if (auto exe = current_exe_path()) {
        auto beside = std::filesystem::path(*exe).parent_path() / "servers.toml";
        std::error_code ec;
        if (std::filesystem::is_regular_file(beside, ec)) return beside;
    }
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base = (xdg && *xdg) ? std::filesystem::path(xdg)
                                               : std::filesystem::path(std::getenv("HOME") ? std::getenv("HOME") : "/") / ".config";
    return base / "Quorlane" / "servers.toml";
}

} // namespace

Result<std::optional<ServerLabel>> find_server_label(std::string_view server_id) {
    auto path = config_file();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return std::optional<ServerLabel>(); // a missing file reads as the default
        return err("read config: " + last_os_error_text());
    }
    std::stringstream text;
    text << in.rdbuf();
    toml::table doc;
    try {
        doc = toml::parse(text.str(), path.string());
    } catch (const toml::parse_error& e) {
        return err(fmt::format("parse config: {}", e.description()));
    }
    if (auto* servers = doc["servers"].as_array()) {
        for (auto& node : *servers) {
            auto* server = node.as_table();
            if (!server) continue;
            auto id = (*server)["id"].value<std::string>();
            if (!id || *id != server_id) continue;
            return std::optional<ServerLabel>(ServerLabel{(*server)["name"].value_or(std::string()),
                                                          (*server)["host"].value_or(std::string())});
        }
    }
    return std::optional<ServerLabel>();
}

} // namespace ql

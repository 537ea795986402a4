#include "ssh/known_hosts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_set>

#include "core/unicode.h"
#include "fs/config_location.h"
#include "fs/config_lock.h"
#include "fs/write_atomic.h"
#include "store/known_hosts_lines.h"
#include "store/unsaved_host_keys.h"
#include "fs/path_text.h"
#include "fs/text_file.h"

namespace ql {
namespace {

// Splits at LF; one CR before the LF belongs to the line end; nothing after the last LF counts.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto lf = text.find('\n', start);
        std::string_view line = lf == std::string_view::npos ? text.substr(start) : text.substr(start, lf - start);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
}

// The whole file as UTF-8; empty when it does not exist. Any other failure is "read {path}: {cause}".
Result<std::string> read_known_hosts(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return err(fmt::format("read {}: {}", path_text(path), text.error()));
    return std::move(*text).value_or(std::string());
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l;
        out += '\n';
    }
    if (lines.empty()) out = "\n";
    return out;
}

std::pair<std::string_view, std::optional<std::string_view>> split_first_field(std::string_view line) {
    auto sp = line.find(' ');
    if (sp == std::string_view::npos) return {line, std::nullopt};
    return {line.substr(0, sp), line.substr(sp + 1)};
}

} // namespace

Result<KnownHostMatch> known_hosts_check(const KnownHostsStore& store, std::string_view host, std::uint16_t port,
                                         std::string_view algorithm, std::string_view fingerprint) {
    const std::string entry_key = fmt::format("{}:{}:{}", host, port, algorithm);
    const std::string host_port = fmt::format("{}:{}", host, port);
    const auto path = store.path();
    const std::string text = TRY(read_known_hosts(path));

    std::optional<std::string> old_fingerprint;
    std::optional<KnownHostMatch> decided;
    for_each_line(text, [&](std::string_view line) {
        if (decided) return;
        auto [first, rest] = split_first_field(line);
        if (!rest) return;
        if (first == entry_key) {
            decided = trim_unicode(*rest) == fingerprint ? KnownHostMatch::Same : KnownHostMatch::Different;
        } else if (first == host_port) {
            old_fingerprint = std::string(trim_unicode(*rest));
        }
    });
    if (decided) return *decided;
    if (!old_fingerprint) {
        if (auto kept = unsaved_host_key(path, entry_key))
            return *kept == fingerprint ? KnownHostMatch::Same : KnownHostMatch::Different;
        return KnownHostMatch::NotFound;
    }
    if (*old_fingerprint == fingerprint) {
        (void)known_hosts_learn(store, host, port, algorithm, fingerprint); // upgrades the old-form line
        return KnownHostMatch::Same;
    }
    return KnownHostMatch::Different;
}

Result<void> known_hosts_learn(const KnownHostsStore& store, std::string_view host, std::uint16_t port,
                               std::string_view algorithm, std::string_view fingerprint) {
    std::lock_guard guard(*store.lock);
    const auto path = store.path();
    const std::string entry_key = fmt::format("{}:{}:{}", host, port, algorithm);
    auto saved = [&]() -> Result<void> {
        const auto text = TRY(read_known_hosts(path));
        auto lines = lines_without_host_entry(text, entry_key, fmt::format("{}:{} ", host, port));
        lines.push_back(fmt::format("{} {}", entry_key, fingerprint));
        return store.write(path, join_lines(lines));
    }();
    if (saved) drop_unsaved_host_key(path, entry_key);
    else remember_unsaved_host_key(path, entry_key, fingerprint);
    return saved;
}

bool known_hosts_kept_unsaved(const KnownHostsStore& store, std::string_view host, std::uint16_t port,
                              std::string_view algorithm) {
    return unsaved_host_key(store.path(), fmt::format("{}:{}:{}", host, port, algorithm)).has_value();
}

std::optional<std::string> own_entry_host_port(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, space), fingerprint = line.substr(space + 1);
    // "SHA256:" and 43 characters of unpadded base64: a SHA-256 digest, as the check writes it.
    if (fingerprint.size() != 50 || !fingerprint.starts_with("SHA256:")) return std::nullopt;
    for (char c : fingerprint.substr(7))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return std::nullopt;
    const auto alg_colon = key.rfind(':');
    if (alg_colon == std::string_view::npos) return std::nullopt;
    const std::string_view algorithm = key.substr(alg_colon + 1);
    static constexpr std::string_view kAlgorithms[] = {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                                       "ecdsa-sha2-nistp521", "ssh-rsa"};
    if (std::find(std::begin(kAlgorithms), std::end(kAlgorithms), algorithm) == std::end(kAlgorithms)) return std::nullopt;
    const std::string_view host_port = key.substr(0, alg_colon);
    const auto port_colon = host_port.rfind(':');
    if (port_colon == std::string_view::npos || port_colon == 0) return std::nullopt;
    const std::string_view host = host_port.substr(0, port_colon), port = host_port.substr(port_colon + 1);
    // The port as the program writes it: decimal, no sign, no leading zero.
    if (port.empty() || port.size() > 5 || (port.size() > 1 && port[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > 65535) return std::nullopt;
    // A host text has no white space or control characters ("@revoked", hashed and marker lines
    // have other shapes and end up here or earlier).
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7f || c == '@' || c == '|' || c == '#') return std::nullopt;
    if (!is_valid_utf8(host) || trim_unicode(host).size() != host.size()) return std::nullopt;
    return std::string(host_port);
}

Result<void> merge_known_hosts(const KnownHostsStore& store, std::string_view imported) {
    std::lock_guard guard(*store.lock);
    const auto path = store.path();
    auto text = TRY(read_known_hosts(path));
    auto lines = non_blank_lines(text);
    std::unordered_set<std::string> keys;
    // Every host and port the file already speaks of, in either line form: an imported key for one
    // of them (another algorithm's included) could let a changed host through later.
    std::unordered_set<std::string> known_places;
    for (const auto& l : lines) {
        const std::string_view first = split_first_field(l).first;
        keys.emplace(first);
        // An old-form line's first field is its place; an entry line's is that less its last field
        // (taken loosely, so a hand-edited line counts too).
        known_places.emplace(first);
        if (const auto colon = first.rfind(':'); colon != std::string_view::npos) known_places.emplace(first.substr(0, colon));
    }
    for_each_line(imported, [&](std::string_view raw) {
        auto line = trim_unicode(raw);
        if (line.empty()) return;
        // Only entry lines of the program's own form; comments, markers, hashed and old-form
        // lines from elsewhere are left out.
        auto place = own_entry_host_port(line);
        if (!place || known_places.contains(*place)) return;
        if (keys.contains(std::string(split_first_field(line).first))) return;
        lines.emplace_back(line);
    });
    return store.write(path, join_lines(lines));
}

std::vector<std::string> known_hosts_algorithms(const KnownHostsStore& store, std::string_view host,
                                                std::uint16_t port) {
    const std::string prefix = fmt::format("{}:{}:", host, port);
    const auto path = store.path();
    // An unreadable file offers nothing first; the check that follows refuses the host anyway.
    const std::string text = read_known_hosts(path).value_or(std::string());
    std::vector<std::string> out;
    for_each_line(text, [&](std::string_view line) {
        auto [first, rest] = split_first_field(line);
        if (!rest || !first.starts_with(prefix)) return;
        std::string alg(first.substr(prefix.size()));
        if (alg.empty()) return;
        for (const auto& a : out)
            if (a == alg) return;
        out.push_back(std::move(alg));
    });
    for (auto& alg : unsaved_host_key_algorithms(path, fmt::format("{}:{}", host, port)))
        if (std::find(out.begin(), out.end(), alg) == out.end()) out.push_back(std::move(alg));
    return out;
}

const KnownHostsStore& default_known_hosts_store() {
    static const KnownHostsStore store{[] { return known_hosts_path(); }, &config_lock(),
                                       write_atomic_private};
    return store;
}

Result<void> merge_known_hosts(std::string_view imported) { return merge_known_hosts(default_known_hosts_store(), imported); }

} // namespace ql

#include <fmt/format.h>

#include "fs/config_location.h"
#include "fs/config_lock.h"
#include "fs/path_text.h"
#include "fs/text_file.h"
#include "fs/write_atomic.h"
#include "store/config_commands.h"
#include "store/known_hosts_lines.h"
#include "store/unsaved_host_keys.h"

namespace ql {

namespace {

// Whether line is an entry of host:port, in the current form ("host:port:algorithm fingerprint")
// or the older one ("host:port fingerprint").
bool is_entry_of(std::string_view line, std::string_view prefix) {
    return line.size() > prefix.size() && line.starts_with(prefix) &&
           (line[prefix.size()] == ' ' || line[prefix.size()] == ':');
}

} // namespace

Result<Json> forget_host_key_command(const Args& args, CommandContext&) {
    const std::string host = TRY(args.text("host"));
    const std::uint16_t port = TRY(args.u16("port"));
    auto held = lock_config();
    const auto path = known_hosts_path();
    const std::string prefix = fmt::format("{}:{}", host, port);
    forget_unsaved_host_keys(path, prefix); // also when the file stays as it is
    // Only a missing file counts as empty: rewriting a file we could not read would wipe every
    // stored host key.
    auto text = read_text_file(path);
    if (!text) return err(fmt::format("read {}: {}", path_text(path), text.error()));
    std::string kept;
    for (const auto& line : split_known_hosts_lines(text->value_or(std::string()))) {
        if (is_entry_of(line, prefix)) continue;
        kept += line;
        kept += '\n';
    }
    if (kept.empty()) kept.push_back('\n');
    TRY(write_atomic_private(path, kept));
    return Json(nullptr);
}

Result<Json> save_text_file_command(const Args& args, CommandContext&) {
    const std::string path = TRY(args.text("path"));
    const std::string contents = TRY(args.text("contents"));
    // Written through a temporary file, so a full disk or a crash leaves the earlier file whole.
    // A link is followed, so the file it names is the one replaced.
    std::filesystem::path target = path;
    std::error_code ec;
    if (std::filesystem::is_symlink(target, ec))
        if (auto resolved = std::filesystem::weakly_canonical(target, ec); !ec) target = resolved;
    auto written = write_atomic_detailed(target, contents);
    if (!written) return err(fmt::format("write {}: {}", path, written.error().cause));
    return Json(nullptr);
}

} // namespace ql

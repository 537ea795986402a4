#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/os_error.h"
#include "fs/config_location.h"
#include "fs/config_lock.h"
#include "fs/path_text.h"
#include "fs/text_file.h"
#include "fs/write_atomic.h"
#include "store/config_commands.h"
#include "store/known_hosts_lines.h"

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
    // Only a missing file counts as empty: rewriting a file we could not read would wipe every
    // stored host key.
    auto text = read_text_file(path);
    if (!text) return err(fmt::format("read {}: {}", path_text(path), text.error()));
    const std::string prefix = fmt::format("{}:{}", host, port);
    std::string kept;
    for (const auto& line : split_known_hosts_lines(text->value_or(std::string()))) {
        if (is_entry_of(line, prefix)) continue;
        kept += line;
        kept += '\n';
    }
    if (kept.empty()) kept.push_back('\n');
    TRY(write_atomic(path, kept));
    return Json(nullptr);
}

Result<Json> save_text_file_command(const Args& args, CommandContext&) {
    const std::string path = TRY(args.text("path"));
    const std::string contents = TRY(args.text("contents"));
    auto fail = [&](int error) { return err(fmt::format("write {}: {}", path, os_error_text(error))); };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno);
    std::string_view rest = contents;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return fail(error);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return fail(errno);
    return Json(nullptr);
}

} // namespace ql

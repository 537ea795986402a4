/*
 * Replaces a file by filling a temporary and renaming it over the target. The bytes are synced
 * before the rename, so that after a crash the target's name cannot lead to half-written data.
 */
#include "core/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/os_error.h"

namespace ql {
namespace {

// A failure here still leaves either the old or the new file.
void sync_folder(const std::filesystem::path& target) {
    // A bare name such as a.txt has no parent path, so the current folder is synced.
    auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

} // namespace

std::expected<void, ReplaceFailure> replace_file(Fd file, const std::filesystem::path& temp,
                                                 const std::filesystem::path& target, std::string_view bytes) {
    // The cause is built before this runs, so close and unlink cannot overwrite the errno it
    // reports.
    auto fail = [&](ReplaceFailure::Step step, std::string cause) {
        file.close();
        ::unlink(temp.c_str());
        return std::unexpected(ReplaceFailure{step, std::move(cause)});
    };
    if (auto written = write_all(file.get(), bytes); !written) return fail(ReplaceFailure::Write, written.error());
    if (::fsync(file.get()) != 0) return fail(ReplaceFailure::Sync, last_os_error_text());
    // Closing can report a write error that was delayed until now.
    if (file.close() != 0) return fail(ReplaceFailure::Write, last_os_error_text());
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(ReplaceFailure::Rename, last_os_error_text());
    sync_folder(target);
    return {};
}

} // namespace ql

#include "fs/write_atomic.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/fd.h"
#include "core/os_error.h"
#include "core/replace_file.h"
#include "fs/path_text.h"

namespace ql {

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
    const std::string name = target.filename().string();
    const auto dot = name.rfind('.');
    std::string temp_name = (dot == std::string::npos || dot == 0) ? name + ".tmp" : name.substr(0, dot) + ".tmp";
    auto temp = target;
    return temp.replace_filename(temp_name);
}

Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    const auto temp = atomic_temp_path(target);
    Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) return err(fmt::format("write {}: {}", path_text(temp), last_os_error_text()));
    auto replaced = replace_file(std::move(file), temp, target, bytes, FailedTemp::Keep);
    if (replaced) return {};
    switch (replaced.error().step) {
    case ReplaceFailure::Write: return err(fmt::format("write {}: {}", path_text(temp), replaced.error().cause));
    case ReplaceFailure::Sync: return err(fmt::format("sync {}: {}", path_text(temp), replaced.error().cause));
    case ReplaceFailure::Rename: break;
    }
    return err(fmt::format("replace {}: {}", path_text(target), replaced.error().cause));
}

} // namespace ql

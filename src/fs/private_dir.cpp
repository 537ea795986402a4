#include "fs/private_dir.h"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace ql {

bool create_private_dirs(const std::filesystem::path& folder, std::error_code& ec) {
    ec.clear();
    // The missing levels, deepest first, up to the first one that exists.
    std::vector<std::filesystem::path> missing;
    for (auto level = folder; !level.empty(); level = level.parent_path()) {
        struct stat st;
        if (::stat(level.c_str(), &st) == 0) break;
        missing.push_back(level);
        if (level == level.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another process may create the same level at the same time.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            ec.assign(errno, std::generic_category());
            return false;
        }
    }
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        ec = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
}

} // namespace ql

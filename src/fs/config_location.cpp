/*
 * Picks the configuration file's place and derives its folder and the known_hosts path from that
 * one choice, so all three stay together.
 */
#include "fs/config_location.h"

#include <sys/stat.h>

#include "fs/private_dir.h"
#include "platform/known_folders.h"

namespace ql {

namespace {

constexpr const char* kConfigFileName = "servers.toml";
constexpr const char* kUserFolderName = "Quorlane";

bool exists_at(const std::filesystem::path& path) {
    struct stat st;
    // lstat also accepts a folder or a dangling link of that name.
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

std::filesystem::path config_file_path() {
    if (auto exe = executable_path(); exe && exe->has_parent_path()) {
        auto portable = exe->parent_path() / kConfigFileName;
        if (exists_at(portable)) return portable;
    }
    // Without an application-data folder, the current folder serves as the base.
    std::filesystem::path base = roaming_app_data_dir().value_or(".");
    auto folder = base / kUserFolderName;
    std::error_code ignored; // a later read finds no file, a later write reports its own error
    create_private_dirs(folder, ignored);
    return folder / kConfigFileName;
}

std::filesystem::path config_dir() {
    auto path = config_file_path();
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

std::filesystem::path known_hosts_path() {
    // Going through config_file_path means this too may create the folder; `/opt/q/servers.toml`
    // gives `/opt/q/known_hosts`.
    auto path = config_file_path();
    return path.replace_filename("known_hosts");
}

} // namespace ql

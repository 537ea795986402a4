#pragma once
// One entry of a folder listing, the element of the local_list and sftp_list replies.
#include <cstdint>
#include <string>
#include <vector>

namespace ql {

struct FileEntry {
    std::string name;
    std::string path;
    bool isDir = false;
    std::uint64_t size = 0;
    std::uint64_t mtime = 0; // Unix seconds; 0 when unknown

    bool operator==(const FileEntry&) const = default;
};

// [{"name":"docs","path":"/home/me/docs","isDir":true,"size":0,"mtime":1717171717}], "[]" when empty.
std::string serialize_file_entry(const std::vector<FileEntry>& entries);

} // namespace ql

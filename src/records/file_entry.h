#pragma once
// One entry of a folder listing, the element of the local_list and sftp_list replies.
#include <cstdint>
#include <string>
#include <string_view>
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

// One element of that list, for a writer that makes each entry's texts only as it writes it.
void append_file_entry(std::string& out, std::string_view name, std::string_view path, bool is_dir, std::uint64_t size,
                       std::uint64_t mtime);

} // namespace ql

#include "records/file_entry.h"

#include "core/json_writer.h"

namespace ql {

std::string serialize_file_entry(const std::vector<FileEntry>& entries) {
    std::string out;
    out.reserve(2 + entries.size() * 96);
    out.push_back('[');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out.push_back(',');
        const FileEntry& e = entries[i];
        JsonObjectWriter object(out);
        json_write_string(object.field("name"), e.name);
        json_write_string(object.field("path"), e.path);
        json_write_bool(object.field("isDir"), e.isDir);
        json_write_u64(object.field("size"), e.size);
        json_write_u64(object.field("mtime"), e.mtime);
        object.end();
    }
    out.push_back(']');
    return out;
}

} // namespace ql

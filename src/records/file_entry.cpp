/*
 * Writes folder listings as JSON, appending each entry to one growing string so that no text is
 * built per entry.
 */
#include "records/file_entry.h"

#include "core/json_writer.h"

namespace ql {

std::string serialize_file_entry(const std::vector<FileEntry>& entries) {
    std::string out;
    // An estimate, not a limit: three entries reserve 290 bytes, and longer paths just make the
    // string grow.
    out.reserve(2 + entries.size() * 96);
    out.push_back('[');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out.push_back(',');
        const FileEntry& e = entries[i];
        append_file_entry(out, e.name, e.path, e.isDir, e.size, e.mtime);
    }
    out.push_back(']');
    return out;
}

// Adds no comma; the caller separates the elements.
void append_file_entry(std::string& out, std::string_view name, std::string_view path, bool is_dir, std::uint64_t size,
                       std::uint64_t mtime) {
    JsonObjectWriter object(out);
    json_write_string(object.field("name"), name);
    json_write_string(object.field("path"), path);
    json_write_bool(object.field("isDir"), is_dir);
    json_write_u64(object.field("size"), size);
    json_write_u64(object.field("mtime"), mtime);
    object.end();
}

} // namespace ql

/*
 * Orders directory entries by kind, then by lower-cased name, using an ICU case map that each
 * thread opens once and keeps. Where ICU gives no usable result the name is taken as it stands, so
 * a comparison still has an answer.
 */
#include "records/compare_dir_entries.h"

#include <unicode/ucasemap.h>

namespace ql {

namespace {

// One case map for the root locale per thread: opening it costs more than a short mapping.
UCaseMap* root_case_map() {
    thread_local struct Holder {
        UCaseMap* map = nullptr;
        Holder() {
            UErrorCode status = U_ZERO_ERROR;
            map = ucasemap_open("", 0, &status);
            if (U_FAILURE(status)) map = nullptr;
        }
        ~Holder() {
            if (map) ucasemap_close(map);
        }
    } holder;
    return holder.map;
}

} // namespace

std::string unicode_full_lower(std::string_view utf8) {
    UCaseMap* map = root_case_map();
    if (!map || utf8.empty()) return std::string(utf8);
    // Eight spare bytes absorb small expansions. Ten U+0130 letters take 20 bytes and become 30,
    // which overflows the 28 given here and needs the second attempt.
    std::string out(utf8.size() + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                               static_cast<int32_t>(utf8.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow n is the full length needed, so the next attempt fits; having no room
            // for a terminator is only a warning, which U_FAILURE lets pass.
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(utf8);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(utf8);
}

std::weak_ordering compare_dir_entries(const FileEntry& a, const FileEntry& b) {
    if (a.isDir != b.isDir) return a.isDir ? std::weak_ordering::less : std::weak_ordering::greater;
    // Byte order of UTF-8 is code-point order; a prefix sorts first.
    const int c = unicode_full_lower(a.name).compare(unicode_full_lower(b.name));
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

} // namespace ql

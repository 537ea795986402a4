/*
 * Reads through read_regular_file_if_exists, then refuses bytes that are not UTF-8; a missing file
 * stays nullopt.
 */
#include "fs/text_file.h"

#include "core/unicode.h"

namespace ql {

Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto text = TRY(read_regular_file_if_exists(path, max_bytes));
    if (text && !is_valid_utf8(*text)) return err(kNotUtf8Text);
    return text;
}

} // namespace ql

/*
 * Writes shell output, eof and close as the byte stream ShellFrameDecoder takes apart.
 */
#include "ssh/shell_frames.h"

namespace ql {

void append_shell_data(std::string& out, std::string_view bytes) {
    out.push_back(char(ShellFrame::Data));
    // Three bytes of payload make an eight-byte frame: 1, then 3 0 0 0, then the payload.
    append_u32_le(out, std::uint32_t(bytes.size()));
    out.append(bytes);
}

void append_shell_eof(std::string& out) { out.push_back(char(ShellFrame::Eof)); }

void append_shell_close(std::string& out) { out.push_back(char(ShellFrame::Close)); }

} // namespace ql

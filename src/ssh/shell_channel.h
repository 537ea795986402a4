#pragma once
// The interactive shell channel of a terminal session. The channel itself lives on its
// connection's loop thread; the session's tasks reach it through one socketpair that carries
// framed messages both ways, so the output pump and the input loop never touch libssh.
//
// Loop -> session frames: a type byte and, for data, a 4-byte little-endian length and the bytes.
// Session -> loop frames: data (length + bytes), resize (cols, rows: 4 bytes each), close.
// During a flood the loop gathers channel packets for up to a millisecond per send; small output
// goes at once. The loop stops taking channel data while the socket is full, so a slow reader
// closes the SSH window instead of growing a buffer.
#include <cstdint>
#include <string>

#include "core/result.h"
#include "core/runtime.h"
#include "ssh/ssh_connection.h"

namespace ql {

enum class ShellFrame : std::uint8_t { Data = 1, Eof = 2, Close = 3 };
enum class ShellInputFrame : std::uint8_t { Data = 1, Resize = 2, Close = 3 };

inline constexpr std::size_t kShellFrameHeader = 5;

// The two sides of a started shell channel: descriptors of one socket (the reading side and the
// writing side are separate descriptors so that each task owns its own).
struct ShellEnds {
    int read_fd = -1;
    int write_fd = -1;
};

struct ShellRequest {
    std::string term;
    std::uint32_t cols = 80;
    std::uint32_t rows = 24;
};

// Opens a session channel, requests a PTY and starts the shell. A PTY or shell request that the
// server refuses still counts as done while the channel stays open (PermitTTY no, say). Errors:
// "open channel failed: {}", "request_pty failed: {}", "request_shell failed: {}".
Task<Result<ShellEnds>> open_shell_channel(SshConnection& conn, ShellRequest request);

} // namespace ql

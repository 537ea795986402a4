#pragma once
// The interactive shell channel of a terminal session. The channel itself lives on its
// connection's loop thread; the session's tasks reach it through one socketpair that carries
// framed messages both ways, so the output pump and the input loop never touch libssh.
//
// The frames are those of ssh/shell_frames.h.
// During a flood the loop gathers channel packets for up to a millisecond per send; small output
// goes at once. The loop stops taking channel data while the socket is full, so a slow reader
// closes the SSH window instead of growing a buffer.
#include <cstdint>
#include <string>

#include "core/result.h"
#include "core/runtime.h"
#include "ssh/shell_frames.h"
#include "ssh/ssh_connection.h"

namespace ql {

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

#pragma once
// The interactive shell channel of a terminal session. The channel itself lives on its
// connection's loop thread. Its output reaches the session's pump as framed messages over one
// socketpair, so the pump never touches libssh; its input (data, window changes, the close) goes
// to the loop thread the way every other piece of work does, as jobs on the connection.
//
// The frames are those of ssh/shell_frames.h.
// During a flood the loop gathers channel packets for up to a millisecond per send; small output
// goes at once. The loop stops taking channel data while the socket is full, so a slow reader
// closes the SSH window instead of growing a buffer.
#include <cstdint>
#include <memory>
#include <string>

#include "core/fd.h"
#include "core/result.h"
#include "core/runtime.h"
#include "session/session_pump.h"
#include "session/session_source.h"
#include "ssh/shell_frames.h"
#include "ssh/ssh_connection.h"

namespace ql {

struct ShellBridge;

// The session's input to its shell channel, one message at a time, each a job on the
// connection's loop awaited to its end, so they reach the channel in order. Data waits while
// 256 KiB of earlier input still wait for the channel's window. Holds neither the connection nor
// the channel open: once either has gone, data is refused.
class ShellInput final : public InputTarget {
public:
    ShellInput(std::weak_ptr<SshConnection> connection, std::weak_ptr<ShellBridge> bridge);

    // Data: false once the channel or its connection has gone. A resize: always true (a failed
    // one is ignored). A close raises the close signal, closes the channel, and ends the loop.
    Task<bool> write(SessionInput input) override;

    // Raised by a close request; the session's output pump ends on it.
    const std::shared_ptr<SessionCloseSignal>& close_signal() const { return signal_; }

private:
    // Runs `step` on the loop until it yields; nullopt when the connection has ended.
    Task<std::optional<bool>> on_loop(std::function<std::optional<bool>(ShellBridge&)> step);

    std::weak_ptr<SshConnection> connection_;
    std::weak_ptr<ShellBridge> bridge_;
    std::shared_ptr<SessionCloseSignal> signal_ = std::make_shared<SessionCloseSignal>();
};

// The two sides of a started shell channel.
struct ShellEnds {
    Fd output; // the channel's output frames, for the session's pump
    std::shared_ptr<ShellInput> input;
};

struct ShellRequest {
    std::string term;
    std::uint32_t cols = 80;
    std::uint32_t rows = 24;
};

// Opens a session channel, requests a PTY and starts the shell. A PTY or shell request that the
// server refuses still counts as done while the channel stays open (PermitTTY no, say). Errors:
// "open channel failed: {}", "request_pty failed: {}", "request_shell failed: {}".
Task<Result<ShellEnds>> open_shell_channel(std::shared_ptr<SshConnection> conn, ShellRequest request);

} // namespace ql

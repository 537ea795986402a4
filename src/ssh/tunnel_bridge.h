#pragma once
// A direct-tcpip or subsystem channel bridged to one end of a socketpair, moved by its
// connection's poll rounds: raw bytes both ways, each side's end of file passed on to the other.
// The other end is the stream a jump hop, a forward or the SFTP client reads and writes.
#include <libssh/libssh.h>

#include <string>

#include "core/fd.h"
#include "core/result.h"
#include "ssh/ssh_connection.h"

namespace ql {

// Hands an open channel to a new bridge run by the loop's rounds (loop thread only) and returns
// the far end of its socketpair; the channel is released on failure. `pending_subsystem`: a
// subsystem request already sent whose answer the rounds take (a refusal ends the stream).
Result<Fd> bridge_channel(LoopContext& ctx, ssh_channel channel, std::string pending_subsystem);

// A stream whose far end is already closed: its reader sees the end at once.
Result<Fd> ended_stream();

} // namespace ql

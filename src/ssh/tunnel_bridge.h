#pragma once
// A direct-tcpip channel bridged to one end of a socketpair, moved by its connection's poll
// rounds: raw bytes both ways, each side's end of file passed on to the other. The other end is
// the stream a jump hop or a forward reads and writes. A subsystem channel is handed to its
// client on the loop thread instead (the port below).
#include <libssh/libssh.h>

#include <string>

#include "core/fd.h"
#include "core/result.h"
#include "ssh/ssh_connection.h"

namespace ql {

// Hands an open channel to a new bridge run by the loop's rounds (loop thread only) and returns
// the far end of its socketpair; the channel is released on failure.
Result<Fd> bridge_channel(LoopContext& ctx, ssh_channel channel);

// A subsystem channel handed over on the loop thread (channel_port.h), to a new port run by the
// loop's rounds (loop thread only). `pending_subsystem`: a subsystem request already sent whose
// answer the rounds take (a refusal ends the port). A null channel gives a port that has ended:
// its client sees the end as soon as it starts.
Result<std::shared_ptr<ChannelPort>> port_channel(LoopContext& ctx, ssh_channel channel, std::string pending_subsystem);

} // namespace ql

#pragma once
// Starting the SFTP client on an SSH connection that is already signed in: a new session
// channel, the "sftp" subsystem request (sent, its answer not awaited) and the client's
// initialisation over the channel's byte stream. A server that refuses the subsystem shows as a
// failed initialisation.
#include <memory>

#include "core/result.h"
#include "core/runtime.h"
#include "sftp/sftp_client.h"
#include "ssh/ssh_connection.h"

namespace ql {

// Errors: "open channel failed: {}", "request sftp failed: {}", "sftp init failed: {}". The
// caller keeps the connection (and its jump hosts) for as long as it uses the client; the
// connection stays open when this fails.
Task<Result<std::shared_ptr<SftpClient>>> open_sftp_channel(SshConnection& connection);

} // namespace ql

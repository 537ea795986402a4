/*
 * Chains two awaited steps, opening the subsystem's port and starting a client that takes it over;
 * either failure ends the chain.
 */
#include "sftp/sftp_channel.h"

namespace ql {

Task<Result<std::shared_ptr<SftpClient>>> open_sftp_channel(SshConnection& connection) {
    auto opening = connection.open_subsystem_port("sftp");
    auto opened = co_await std::move(opening);
    auto port = CO_TRY(std::move(opened));
    auto executor = co_await asio::this_coro::executor;
    // The client's strand has to be the connection's loop, where the port's callbacks run.
    auto starting = SftpClient::start(connection.executor(executor), std::move(port));
    auto client = co_await std::move(starting);
    if (!client) co_return err("sftp init failed: " + client.error());
    co_return std::move(*client);
}

} // namespace ql

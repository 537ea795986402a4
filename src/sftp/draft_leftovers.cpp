/*
 * Clears away draft temporaries that a broken SFTP stream left on a server, either at once over a
 * second channel or later on a new session. leftover_remover wraps remove_or_remember, which tries
 * remove_over_fresh_channel and falls back to DraftLeftovers::remember. remove_leftovers later
 * takes a server's list and puts back what it could not settle. Both ways share one test: an
 * answer to the removal, even a refusal, settles a path; without one it is kept.
 */
#include "sftp/draft_leftovers.h"

#include "sftp/sftp_channel.h"

namespace ql {
namespace {

// True once the server answered the removal: it is gone, or it cannot be removed anyway.
Task<bool> remove_over_fresh_channel(std::shared_ptr<SshConnection> connection, std::string path) {
    asio::steady_timer guard(co_await asio::this_coro::executor, kLeftoverRemovalLimit.get());
    // Requests of the client do not stop on cancellation; the end of the connection ends them.
    auto give_up = [weak = std::weak_ptr<SshConnection>(connection)](std::error_code ec) {
        // A wait cut short by cancel() arrives with an error code and must not abandon the
        // connection.
        if (ec) return;
        if (auto c = weak.lock()) c->abandon();
    };
    guard.async_wait(std::move(give_up));
    bool answered = false;
    auto opening = open_sftp_channel(*connection);
    auto opened = co_await std::move(opening);
    if (opened) {
        auto removing = (*opened)->remove(path);
        auto removed = co_await std::move(removing);
        answered = removed || !sftp_stream_failed(removed.error());
        (*opened)->close();
    }
    guard.cancel();
    co_return answered;
}

Task<void> remove_or_remember(std::weak_ptr<SshConnection> weak, std::string server_id,
                              std::shared_ptr<DraftLeftovers> leftovers, std::string path) {
    if (auto connection = weak.lock(); connection && connection->alive()) {
        auto removing = remove_over_fresh_channel(std::move(connection), path);
        if (co_await std::move(removing)) co_return;
    }
    leftovers->remember(server_id, std::move(path));
}

} // namespace

void DraftLeftovers::remember(const std::string& server_id, std::string path) {
    std::lock_guard lock(mutex_);
    auto& paths = paths_[server_id];
    // Paths come in one at a time, so == is enough to hold the limit: with 32 kept, the 33rd
    // pushes out the first.
    if (paths.size() == kLeftoversPerServer) paths.pop_front();
    paths.push_back(std::move(path));
}

std::vector<std::string> DraftLeftovers::take(const std::string& server_id) {
    std::lock_guard lock(mutex_);
    auto it = paths_.find(server_id);
    if (it == paths_.end()) return {};
    std::vector<std::string> out(std::make_move_iterator(it->second.begin()), std::make_move_iterator(it->second.end()));
    // The entry goes with its paths, so the caller must remember again those it cannot settle.
    paths_.erase(it);
    return out;
}

SftpClient::LeftoverRemover leftover_remover(std::weak_ptr<SshConnection> connection, std::string server_id,
                                             std::shared_ptr<DraftLeftovers> leftovers) {
    // Not a coroutine: the removal gets its own copies, so it outlives nothing it refers to.
    return [connection = std::move(connection), server_id = std::move(server_id),
            leftovers = std::move(leftovers)](std::string path) {
        // The captures are copied, not moved out, so the remover can be called again for another
        // path.
        return remove_or_remember(connection, server_id, leftovers, std::move(path));
    };
}

Task<void> remove_leftovers(SftpClient& client, DraftLeftovers& leftovers, const std::string& server_id) {
    auto paths = leftovers.take(server_id);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto removing = client.remove(paths[i]);
        auto removed = co_await std::move(removing);
        if (removed || !sftp_stream_failed(removed.error())) continue;
        // The inner loop goes on with the same i: when the stream breaks at index 2 of 5, paths 2,
        // 3 and 4 go back, while 0 and 1 are done with.
        for (; i < paths.size(); ++i) leftovers.remember(server_id, std::move(paths[i]));
        co_return;
    }
}

} // namespace ql

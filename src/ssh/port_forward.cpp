#include "ssh/port_forward.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <list>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/fd.h"
#include "core/os_error.h"
#include "session/session_events.h"

namespace ql {
namespace {

using namespace asio::experimental::awaitable_operators;
using asio::experimental::as_tuple;
constexpr std::size_t kCopyBuffer = 8192;
constexpr int kBacklog = 128;

// Aborts the listener's running connections when the listener ends, however it ends.
struct ConnectionSet {
    std::list<AbortHandle> tasks;
    void prune() { tasks.remove_if([](const AbortHandle& h) { return h.finished(); }); }
    ~ConnectionSet() {
        for (auto& t : tasks) t.abort();
    }
};

template <class From, class To>
Task<void> copy_until_eof(From& from, To& to, bool client_is_target) {
    std::array<char, kCopyBuffer> buf;
    for (;;) {
        auto reading = from.async_read_some(asio::buffer(buf), as_tuple(asio::use_awaitable));
        auto [ec, n] = co_await std::move(reading);
        if (n > 0) {
            auto writing = asio::async_write(to, asio::buffer(buf.data(), n), asio::use_awaitable);
            co_await std::move(writing);
        }
        if (ec == asio::error::eof) break;
        if (ec) throw std::system_error(ec);
    }
    // End of stream this way; the other way may still carry data.
    asio::error_code ec;
    to.shutdown(asio::socket_base::shutdown_send, ec);
    if (ec && !(client_is_target && ec == asio::error::not_connected)) throw std::system_error(ec);
}

Task<void> forward_connection(Fd client_fd, std::string peer_ip, std::uint16_t peer_port, LiveConnection connection,
                              std::string remote_host, std::uint16_t remote_port) {
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::socket client(ex, asio::ip::tcp::v4(), client_fd.release());
    // Not cut short by a cancel: giving up halfway would abandon the whole connection. A cancel
    // that comes meanwhile takes effect at the next wait.
    auto opening = connection->handle->open_tunnel(remote_host, remote_port, peer_ip, peer_port);
    auto shielded = asio::co_spawn(ex, std::move(opening),
                                   asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    auto tunnel = co_await std::move(shielded);
    if (!tunnel) co_return; // refused or the connection is gone: the client just sees a close
    asio::local::stream_protocol::socket channel(ex, asio::local::stream_protocol(), tunnel->release());
    try {
        auto up = copy_until_eof(client, channel, false);
        auto down = copy_until_eof(channel, client, true);
        auto both = std::move(up) && std::move(down);
        co_await std::move(both);
    } catch (const std::exception&) {
        // A failed read, write or shutdown ends this connection quietly.
    }
}

} // namespace

std::string forward_status_line(std::string_view text) { return fmt::format("\x1b[90m{}\x1b[0m\r\n", text); }

Task<void> forward_listener(ForwardStatus status, LiveConnection connection, Forward forward) {
    auto ex = co_await asio::this_coro::executor;
    Fd listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int fd = listening.get();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(forward.localPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kBacklog) != 0) {
        const int e = errno;
        listening.close();
        status(forward_status_line(fmt::format("[forward] localhost:{} FAILED: {}", forward.localPort, os_error_text(e))));
        co_return;
    }
    status(forward_status_line(fmt::format("[forward] localhost:{} \u2192 {}:{}", forward.localPort, forward.remoteHost,
                                           forward.remotePort)));
    asio::ip::tcp::acceptor acceptor(ex, asio::ip::tcp::v4(), listening.release());
    ConnectionSet connections;
    for (;;) {
        auto waiting = acceptor.async_wait(asio::ip::tcp::acceptor::wait_read, as_tuple(asio::use_awaitable));
        auto [ec] = co_await std::move(waiting);
        if (ec == asio::error::operation_aborted) co_return; // cancelled: no line
        int error = ec ? ec.value() : 0;
        if (!ec) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            Fd client(::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (client.get() >= 0) {
                char ip[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
                connections.prune();
                connections.tasks.push_back(AbortHandle::spawn(
                    ex, forward_connection(std::move(client), ip, ntohs(peer.sin_port), connection, forward.remoteHost,
                                           forward.remotePort)));
                continue;
            }
            error = errno;
            // A client that gave up before we took it, or a spurious wake-up: keep listening.
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) continue;
        }
        status(forward_status_line(fmt::format("[forward] localhost:{} closed: {}", forward.localPort, os_error_text(error))));
        co_return;
    }
}

std::vector<AbortHandle> spawn_forwards(CommandContext& ctx, const std::string& session_id, const LiveConnection& connection,
                                        const std::vector<Forward>& forwards) {
    std::vector<AbortHandle> handles;
    handles.reserve(forwards.size());
    for (const auto& f : forwards) {
        ForwardStatus status = [&ctx, id = session_id](std::string_view bytes) {
            emit_ssh_data(ctx.events, id, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        };
        handles.push_back(AbortHandle::spawn(ctx.runtime.executor(), forward_listener(std::move(status), connection, f)));
    }
    return handles;
}

} // namespace ql

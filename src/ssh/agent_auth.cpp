/*
 * Signs a session in with the identities a running agent holds, trying them one after another. The
 * key list is fetched from the agent directly; then one end of a socket pair becomes the SSH
 * library's agent socket and a relay thread answers on the other. The calling thread names the
 * identity to try and starts the library's agent sign-in; the relay answers list requests from
 * memory and passes sign requests on. The direct listing has to be finished before the relay
 * starts, since both use the same agent descriptor without a lock. The offered identity and the
 * latest signing error are shared between the threads under the relay's mutex.
 */
#include "ssh/agent_auth.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base64.h"
#include "core/fd.h"
#include "core/os_error.h"
#include "ssh/agent_protocol.h"
#include "ssh/peer_text.h"
#include "ssh/ssh_key.h"
#include "ssh/wire.h"

namespace ql {
namespace {

constexpr std::string_view kNotAvailable =
    "ssh-agent not available (is the 'OpenSSH Authentication Agent' service running?): ";

// Connects to the agent; a full backlog (the agent busy) is retried every 50 ms.
Result<Fd> connect_agent(const std::string& path, LoopContext& ctx) {
    if (path.empty()) return err(fmt::format("{}SSH_AUTH_SOCK is not set", kNotAvailable));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path holds 108 bytes on Linux: a path of 107 characters fits with its terminating NUL,
    // one of 108 is refused.
    if (path.size() >= sizeof addr.sun_path) return err(fmt::format("{}{}", kNotAvailable, os_error_text(ENAMETOOLONG)));
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    for (;;) {
        // Non-blocking, so that a full backlog returns EAGAIN here and the loop can notice an
        // abandoned connection instead of sitting in connect.
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (fd.get() < 0) return err(fmt::format("{}{}", kNotAvailable, last_os_error_text()));
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // Back to blocking for the exchange: agent::read_message treats EAGAIN as a failure,
            // so a reply not there yet would end the sign-in.
            int flags = ::fcntl(fd.get(), F_GETFL);
            ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
            return fd;
        }
        // Saved first, as closing the descriptor may overwrite errno.
        const int e = errno;
        fd.close();
        if (e != EAGAIN || ctx.abandoned()) return err(fmt::format("{}{}", kNotAvailable, os_error_text(e)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Serves the SSH library's own agent client: it lists just the identity being tried, and its
// sign requests go to the real agent, whose replies are checked here.
class SigningRelay {
public:
    // The agent's descriptor is lent; the relay's end is the relay's own.
    SigningRelay(int agent_fd, Fd relay_fd) : agent_fd_(agent_fd), relay_fd_(std::move(relay_fd)) {
        // Started in the constructor's body, when the mutex and both descriptors that serve() uses
        // are already initialised.
        thread_ = std::thread([this] { serve(); });
    }
    ~SigningRelay() {
        ::shutdown(relay_fd_.get(), SHUT_RDWR);
        // The shutdown makes a read waiting in serve() report end of file, so the thread can
        // return; the descriptor itself closes after the join, when the members are destroyed.
        thread_.join();
    }
    // Called before each sign-in attempt. It also drops the previous key's error, which would
    // otherwise be reported for this one.
    void offer(const agent::Identity& id) {
        std::lock_guard lock(mutex_);
        current_ = id;
        error_.reset();
    }
    std::optional<std::string> take_error() {
        std::lock_guard lock(mutex_);
        return std::exchange(error_, std::nullopt);
    }

private:
    void serve() {
        for (;;) {
            auto request = agent::read_message(relay_fd_.get(), 1u << 20);
            if (!request || request->empty()) return;
            std::vector<std::uint8_t> reply;
            if ((*request)[0] == agent::kRequestIdentities) {
                std::lock_guard lock(mutex_);
                std::vector<agent::Identity> list;
                // Before the first offer the list is empty.
                if (current_) list.push_back(*current_);
                reply = agent::identities_answer(list);
            } else if ((*request)[0] == agent::kSignRequest) {
                reply = sign(*request);
            } else {
                // Any other request still gets a reply, because the library waits for one.
                reply = {agent::kFailure};
            }
            if (!write_all(relay_fd_.get(), agent::frame(reply))) return;
        }
    }

    // Every failure becomes both a kFailure reply, which keeps the library from waiting, and a
    // text for take_error(), since the reply itself cannot carry a reason.
    std::vector<std::uint8_t> sign(std::span<const std::uint8_t> request) {
        auto fail = [&](std::string why) {
            std::lock_guard lock(mutex_);
            error_ = std::move(why);
            return std::vector<std::uint8_t>{agent::kFailure};
        };
        auto parsed = agent::parse_sign_request(request);
        if (!parsed) return fail(parsed.error());
        auto body = agent::sign_request(parsed->key_blob, parsed->data, parsed->flags);
        if (auto w = write_all(agent_fd_, agent::frame(body)); !w) return fail(w.error());
        auto answer = agent::read_message(agent_fd_);
        if (!answer) return fail(answer.error());
        auto blob = agent::parse_sign_response(*answer, parsed->flags);
        if (!blob) return fail(blob.error());
        std::vector<std::uint8_t> reply{agent::kSignResponse};
        // The body is the type byte followed by the signature blob as a length-prefixed string,
        // the form the agent's own reply had.
        wire::put_string(reply, *blob);
        return reply;
    }

    // Not closed here; it must stay open until the thread is joined.
    int agent_fd_;
    Fd relay_fd_;
    std::mutex mutex_;
    std::optional<agent::Identity> current_;
    std::optional<std::string> error_;
    std::thread thread_;
};

} // namespace

Result<void> auth_with_agent(LoopContext& ctx, std::string_view user, const std::string& agent_socket) {
    ssh_session session = ctx.session();
    Fd connected = TRY(connect_agent(agent_socket, ctx));
    // Off the abort list before it closes: an abort never shuts down a number reused since.
    struct AgentLink {
        LoopContext& ctx;
        Fd fd;
        ~AgentLink() { ctx.remove_abort_fd(fd.get()); }
    } agent{ctx, std::move(connected)};
    // On the abort list before the first read, so that an abort can end a wait for the agent's
    // reply.
    const int agent_fd = agent.fd.get();
    ctx.add_abort_fd(agent_fd);

    const std::uint8_t list_request[] = {agent::kRequestIdentities};
    if (auto w = write_all(agent_fd, agent::frame(list_request)); !w) return err("ssh-agent error: " + w.error());
    auto answer = agent::read_message(agent_fd);
    if (!answer) return err("ssh-agent error: " + answer.error());
    auto identities = agent::parse_identities_answer(*answer);
    if (!identities) return err("ssh-agent error: " + identities.error());
    // A key the SSH library cannot read (a type it does not know, a damaged blob) is skipped
    // like a certificate: the agent's other keys may still sign in.
    std::vector<bool> offerable;
    // One entry per identity, in the same order: the sign-in loop uses one index for both lists.
    for (const auto& id : *identities) {
        const std::string b64 = base64_encode(std::span<const std::uint8_t>(id.blob));
        ssh_key key = nullptr;
        const int rc = ssh_pki_import_pubkey_base64(b64.c_str(), ssh_key_type_from_name(id.key_type.c_str()), &key);
        offerable.push_back(rc == SSH_OK && key && !id.certificate);
        ssh_key_free(key);
    }
    // Also reached when the agent answered the listing with another message type, which parses as
    // an empty list.
    if (identities->empty()) return err("ssh-agent has no keys loaded (ssh-add <key>)");

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return err("ssh-agent error: " + last_os_error_text());
    Fd library_end(pair[0]), relay_end(pair[1]);
    if (ssh_set_agent_socket(session, library_end.get()) != SSH_OK)
        return err("ssh-agent error: " + peer_text(ssh_get_error(session)));
    // The library owns its end from here and closes it with the session.
    library_end.release();
    // Declared after the agent link and so destroyed before it: the thread has ended by the time
    // the agent's descriptor closes.
    SigningRelay relay(agent_fd, std::move(relay_end));

    std::string last_error;
    const std::string user_text(user);
    for (std::size_t i = 0; i < identities->size(); ++i) {
        const auto& id = (*identities)[i];
        if (!offerable[i]) continue;
        relay.offer(id);
        const int rc = ssh_userauth_agent(session, user_text.c_str());
        if (rc == SSH_AUTH_SUCCESS) return {};
        if (rc == SSH_AUTH_ERROR) {
            // The relay's text comes first because it names the cause on the agent's side; the
            // library's own error is used when the session is still up and the relay has none.
            auto why = relay.take_error();
            if (!why) why = ctx.abandoned() || !ssh_is_connected(session) ? std::string("Could not reach the event loop")
                                                                          : peer_text(ssh_get_error(session));
            last_error = fmt::format(" (last error: {})", *why);
            // An error with one key leaves the others worth trying, unless the connection is gone.
            if (!ssh_is_connected(session)) break;
        }
        // Denied or partial success: the next key.
    }
    // The suffix stays empty if keys were merely denied; an agent that declined to sign can give
    // "authentication failed (agent: no key accepted) (last error: Agent failure)".
    return err("authentication failed (agent: no key accepted)" + last_error);
}

} // namespace ql

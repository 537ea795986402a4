#include "ssh/ssh_connection.h"

#include <libssh/callbacks.h>
#include <libssh/server.h> // ssh_send_keepalive, which clients use too
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <list>

#include "core/fatal.h"
#include "core/limits.h"
#include "core/os_error.h"
#include "ssh/channel_bridge.h"
#include "ssh/peer_text.h"

namespace ql {
namespace {

// Socket reads one poll round may take in after the first, while the socket has more.
constexpr int kDrainRounds = 64;
// A round that took in this much is part of a flood; the next one starts after a pause.
constexpr std::uint64_t kFloodRound = 16 * 1024;
constexpr int kFloodPauseMs = 1;

const TimeLimit kKeepaliveInterval{"ssh_keepalive", std::chrono::seconds(30)};
const TimeLimit kInactivityTimeout{"ssh_inactivity", std::chrono::hours(6)};
constexpr int kKeepaliveMaxUnanswered = 3;
// A keepalive with no answer after this long (or after one interval, when that is shorter) tells
// the user the server is not answering; the connection itself ends only with the rule above.
constexpr std::chrono::seconds kKeepaliveAnswerWait{5};
constexpr std::size_t kBridgeBuffer = 256 * 1024;

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Whatever the server asks of us on its own: channels it opens toward us (x11, forwarded-tcpip for
// a remote forward we never requested, auth-agent, session) and requests nothing here handles.
// Returning 1 makes libssh send the refusal (SSH_MSG_CHANNEL_OPEN_FAILURE, or a request's failure)
// and free the message at once; without a callback it would queue every one for as long as the
// connection lives.
int refuse_unasked(ssh_session, ssh_message, void*) { return 1; }

} // namespace

struct SshConnection::Loop final : LoopContext {
    ssh_session ssh = nullptr;
    ssh_event event = nullptr;
    // libssh's two counters: bytes read from and written to the socket, and the packets' bytes
    // before compression and SSH overhead.
    ssh_counter_struct socket_counter{};
    ssh_counter_struct raw_counter{};

    std::mutex mutex;
    std::condition_variable wake_cv;
    std::deque<Job> incoming;
    bool stopping = false;
    bool polling_requested = false;
    // The connection's own socket (guarded by mutex; -1 once closed). libssh gets a duplicate,
    // which it closes on some paths (a failed read) and not on others (ssh_disconnect), so this
    // one stays valid for shutdown() until the teardown closes both.
    int socket_fd = -1;
    int libssh_fd = -1;
    std::set<int> abort_fds;
    std::vector<std::function<void(bool)>> answering; // guarded by mutex
    std::atomic<bool> abandoned_flag{false};
    std::atomic<bool> ended{false};
    int wake_fd = -1;
    std::thread::id thread_id;

    // Loop-thread state.
    bool polling = false;
    std::list<Job> running;
    struct Watch {
        short events;
        std::function<void(short)> on_ready;
        bool registered = false;
        short registered_events = 0;
    };
    std::map<int, std::shared_ptr<Watch>> watches;
    std::vector<int> unwatched;
    std::vector<std::shared_ptr<Watch>> retired; // unwatched, still registered with libssh
    std::vector<std::function<bool()>> ticks;
    int poll_cap_ms = -1; // asked for by a tick; -1: none

    ~Loop() override {
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void check_on_loop(const char* call) const override {
        if (std::this_thread::get_id() != thread_id)
            fatal(std::string("SSH loop call off its loop thread: ") + call);
    }

    ssh_session session() override {
        QL_CHECK_ON_LOOP(*this);
        return ssh;
    }

    void watch(int fd, short events, std::function<void(short)> on_ready) override {
        QL_CHECK_ON_LOOP(*this);
        auto& w = watches[fd];
        if (!w) w = std::make_shared<Watch>();
        w->events = events;
        w->on_ready = std::move(on_ready);
    }
    void unwatch(int fd) override {
        QL_CHECK_ON_LOOP(*this);
        auto it = watches.find(fd);
        if (it == watches.end()) return;
        // libssh may still call it (a blocking step of a job polls the same context) until the
        // next round removes it: keep it alive, but deaf, until then.
        it->second->on_ready = nullptr;
        retired.push_back(std::move(it->second));
        watches.erase(it);
        unwatched.push_back(fd);
    }
    void every_round(std::function<bool()> tick) override {
        QL_CHECK_ON_LOOP(*this);
        ticks.push_back(std::move(tick));
    }
    void poll_within(std::chrono::milliseconds limit) override {
        QL_CHECK_ON_LOOP(*this);
        const int ms = int(std::clamp<long long>(limit.count(), 0, 1000));
        poll_cap_ms = poll_cap_ms < 0 ? ms : std::min(poll_cap_ms, ms);
    }
    void add_abort_fd(int fd) override {
        std::lock_guard lock(mutex);
        abort_fds.insert(fd);
        if (abandoned_flag) ::shutdown(fd, SHUT_RDWR);
    }
    void remove_abort_fd(int fd) override {
        std::lock_guard lock(mutex);
        abort_fds.erase(fd);
    }
    bool abandoned() const override { return abandoned_flag; }

    void tell_answering(bool yes) {
        std::vector<std::function<void(bool)>> told;
        {
            std::lock_guard lock(mutex);
            told = answering;
        }
        for (auto& fn : told) fn(yes);
    }

    static int on_fd_ready(socket_t fd, int revents, void* userdata) {
        auto* w = static_cast<Watch*>(userdata);
        auto keep = w->on_ready; // the callback may replace or drop the watch
        if (keep) keep(short(revents));
        (void)fd;
        return 0;
    }

    // After ssh_free. While our socket is open its inode cannot be reused: a descriptor that
    // still refers to it is libssh's duplicate, left open; any other file under that number is
    // someone else's.
    void close_sockets() {
        std::lock_guard lock(mutex);
        if (socket_fd < 0) return;
        struct stat ours {}, theirs {};
        if (libssh_fd >= 0 && ::fstat(socket_fd, &ours) == 0 && ::fstat(libssh_fd, &theirs) == 0 &&
            ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino)
            ::close(libssh_fd);
        libssh_fd = -1;
        ::close(std::exchange(socket_fd, -1));
    }

    // Applies watch changes between poll rounds (libssh must not see them mid-poll).
    void sync_watches() {
        QL_CHECK_ON_LOOP(*this);
        for (int fd : unwatched) ssh_event_remove_fd(event, fd);
        unwatched.clear();
        retired.clear();
        for (auto& [fd, w] : watches) {
            if (w->registered && w->registered_events == w->events) continue;
            if (w->registered) ssh_event_remove_fd(event, fd);
            w->registered = false;
            if (w->events && ssh_event_add_fd(event, fd, w->events, &Loop::on_fd_ready, w.get()) == SSH_OK) {
                w->registered = true;
                w->registered_events = w->events;
            }
        }
    }
};

std::shared_ptr<SshConnection> SshConnection::over_socket(int fd) {
    auto loop = std::make_shared<Loop>();
    loop->ssh = ssh_new();
    ssh_set_message_callback(loop->ssh, refuse_unasked, nullptr);
    loop->socket_fd = fd;
    loop->libssh_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    socket_t handed = loop->libssh_fd; // -1 when the duplicate failed: the connect then fails
    ssh_options_set(loop->ssh, SSH_OPTIONS_FD, &handed);
    loop->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ssh_set_counters(loop->ssh, &loop->socket_counter, &loop->raw_counter);
    return std::shared_ptr<SshConnection>(new SshConnection(std::move(loop)));
}

SshConnection::SshConnection(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {
    thread_ = std::thread(&SshConnection::run_loop, loop_);
}

SshConnection::~SshConnection() {
    loop_->abandoned_flag = true; // a job that waits on something slow gives up
    {
        std::lock_guard lock(loop_->mutex);
        loop_->stopping = true;
        // Before sign-in the loop may sit in a blocking call: cut it short.
        if (!loop_->polling_requested && loop_->socket_fd >= 0) ::shutdown(loop_->socket_fd, SHUT_RDWR);
        for (int fd : loop_->abort_fds) ::shutdown(fd, SHUT_RDWR);
    }
    loop_->wake_cv.notify_all();
    std::uint64_t one = 1;
    (void)!::write(loop_->wake_fd, &one, sizeof one);
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
}

void SshConnection::abandon() { abandon_loop(*loop_); }

void SshConnection::abandon_loop(Loop& loop) {
    loop.abandoned_flag = true;
    std::lock_guard lock(loop.mutex);
    if (loop.socket_fd >= 0) ::shutdown(loop.socket_fd, SHUT_RDWR);
    for (int fd : loop.abort_fds) ::shutdown(fd, SHUT_RDWR);
}

bool SshConnection::alive() const { return !loop_->ended; }

void SshConnection::on_answering(std::function<void(bool answering)> answering) {
    std::lock_guard lock(loop_->mutex);
    loop_->answering.push_back(std::move(answering));
}

void SshConnection::submit(std::shared_ptr<Loop> loop, Job job) {
    {
        std::lock_guard lock(loop->mutex);
        if (!loop->stopping && !loop->ended) {
            loop->incoming.push_back(std::move(job));
            job.cancel = nullptr;
        }
    }
    if (job.cancel) {
        job.cancel();
        return;
    }
    // Only our own reference from here on: the loop (and its wake fd) outlives the connection.
    loop->wake_cv.notify_all();
    std::uint64_t one = 1;
    (void)!::write(loop->wake_fd, &one, sizeof one);
}

void SshConnection::start_polling() {
    {
        std::lock_guard lock(loop_->mutex);
        loop_->polling_requested = true;
    }
    loop_->wake_cv.notify_all();
}

void SshConnection::run_loop(std::shared_ptr<Loop> loop) {
    loop->thread_id = std::this_thread::get_id();
    using Clock = std::chrono::steady_clock;
    auto last_activity = Clock::now();
    auto last_received = Clock::now();
    std::uint64_t seen_in = 0, seen_out = 0;
    int unanswered = 0;
    auto keepalive_sent = Clock::now();
    bool silent = false; // told that the server does not answer

    for (;;) {
        std::deque<Job> fresh;
        bool stop = false;
        {
            std::unique_lock lock(loop->mutex);
            if (!loop->polling) {
                loop->wake_cv.wait(lock, [&] { return loop->stopping || !loop->incoming.empty() || loop->polling_requested; });
            }
            stop = loop->stopping;
            fresh.swap(loop->incoming);
            if (loop->polling_requested && !loop->polling && !stop) {
                loop->polling = true;
                ssh_set_blocking(loop->ssh, 0);
                loop->event = ssh_event_new();
                ssh_event_add_session(loop->event, loop->ssh);
                loop->watch(loop->wake_fd, POLLIN, [wake = loop->wake_fd](short) {
                    std::uint64_t n;
                    while (::read(wake, &n, sizeof n) > 0) {}
                });
            }
        }
        if (stop) {
            for (auto& j : fresh) j.cancel();
            break;
        }
        for (auto& j : fresh) loop->running.push_back(std::move(j));
        if (!fresh.empty()) last_activity = Clock::now();

        if (loop->polling) {
            loop->sync_watches();
            // Idle rounds end at least once per keepalive interval, so the timer is kept.
            const auto idle = std::min<long long>(1000, std::max<long long>(10, kKeepaliveInterval.get().count()));
            int timeout = loop->running.empty() ? int(idle) : 10;
            if (loop->poll_cap_ms >= 0) timeout = std::min(timeout, loop->poll_cap_ms);
            loop->poll_cap_ms = -1;
            std::uint64_t socket_read = loop->socket_counter.in_bytes;
            int rc = ssh_event_dopoll(loop->event, timeout);
            // One round takes in one socket read of a few KiB: read on while the last round took
            // something in, so a fast stream is not cut into rounds of timers and channel work.
            // (The socket counter tells, without a poll of our own per read.)
            const std::uint64_t round_start = socket_read;
            int drained = 0;
            for (; drained < kDrainRounds && rc == SSH_OK && loop->socket_counter.in_bytes != socket_read; ++drained) {
                socket_read = loop->socket_counter.in_bytes;
                rc = ssh_event_dopoll(loop->event, 0);
            }
            // A flood that keeps emptying the socket (a server PTY sends 4 KiB packets, libssh reads
            // 4 KiB at a time): the next round waits a moment so it finds a batch, instead of one
            // wake-up and two short reads per packet. New jobs (keystrokes, Ctrl+C) end the wait.
            if (drained < kDrainRounds && loop->socket_counter.in_bytes - round_start >= kFloodRound) {
                pollfd wake{loop->wake_fd, POLLIN, 0};
                ::poll(&wake, 1, kFloodPauseMs);
            }
            if (rc == SSH_ERROR && !ssh_is_connected(loop->ssh)) break;
            if (!ssh_is_connected(loop->ssh)) break;
            for (std::size_t i = 0; i < loop->ticks.size();) {
                if (loop->ticks[i]()) ++i;
                else loop->ticks.erase(loop->ticks.begin() + long(i));
            }
            // Keepalive: a global request after a quiet interval; too many unanswered ends it.
            const auto now = Clock::now();
            if (loop->raw_counter.in_bytes != seen_in) {
                seen_in = loop->raw_counter.in_bytes;
                last_received = now;
                last_activity = now;
                unanswered = 0;
                if (silent) {
                    silent = false;
                    loop->tell_answering(true);
                }
            }
            if (loop->socket_counter.out_bytes != seen_out) {
                seen_out = loop->socket_counter.out_bytes;
                last_activity = now;
            }
            if (now - last_received >= kKeepaliveInterval.get()) {
                if (++unanswered > kKeepaliveMaxUnanswered) break;
                ssh_send_keepalive(loop->ssh);
                seen_out = loop->socket_counter.out_bytes;
                last_received = now;
                if (unanswered == 1) keepalive_sent = now;
            }
            const auto answer_wait = std::min<Millis>(kKeepaliveAnswerWait, kKeepaliveInterval.get());
            if (unanswered > 0 && !silent && now - keepalive_sent >= answer_wait) {
                silent = true;
                loop->tell_answering(false);
            }
            if (now - last_activity >= kInactivityTimeout.get()) break;
        }

        // Jobs run in order; a blocking job (before polling) runs to its end here.
        for (auto it = loop->running.begin(); it != loop->running.end();) {
            if (it->step(*loop)) it = loop->running.erase(it);
            else ++it;
            if (!loop->polling) break; // blocking mode: one job at a time, then check for stop
        }
        if (!loop->polling) {
            // Blocking mode runs each job once; a job that is not done cannot wait for polling.
            for (auto& j : loop->running) j.cancel();
            loop->running.clear();
        }
    }

    loop->ended = true;
    {
        std::lock_guard lock(loop->mutex);
        for (auto& j : loop->incoming) j.cancel();
        loop->incoming.clear();
        loop->stopping = true;
    }
    for (auto& j : loop->running) j.cancel();
    loop->running.clear();
    loop->ticks.clear(); // tunnels release their channels here
    loop->watches.clear();
    if (loop->event) {
        ssh_event_remove_session(loop->event, loop->ssh);
        ssh_event_free(loop->event);
        loop->event = nullptr;
    }
    if (ssh_is_connected(loop->ssh)) ssh_disconnect(loop->ssh);
    ssh_free(loop->ssh);
    loop->ssh = nullptr;
    loop->close_sockets();
}

// A direct-tcpip or subsystem channel bridged to one end of a socketpair, run by the loop's poll
// rounds.
namespace {

// Raw bytes both ways; the socket's end of file is passed on as the channel's, and back.
struct Bridge final : ChannelBridge {
    Bridge() : ChannelBridge({kBridgeBuffer, kBridgeBuffer}, /*eof_ends_socket=*/false) {}
    bool channel_eof_seen = false, eof_sent = false, shut_wr = false, closed = false;
    std::string pending_subsystem; // a subsystem request whose answer has not come yet

    ~Bridge() override { close(); }

    void close() {
        if (closed) return;
        closed = true;
        release_channel(/*keep_closed=*/false);
        release_socket();
    }

    void frame_output(std::string& out, std::string_view data, bool is_stderr) override {
        if (!is_stderr) out.append(data);
    }
    void take_input(std::string_view bytes) override { to_channel.tail().append(bytes); }
    void channel_eof() override { channel_eof_seen = true; }
    void channel_closed() override { channel_eof_seen = true; }

    // One round: move bytes both ways, pass on end-of-file, update what the fd is polled for.
    bool round() {
        if (closed) return false;
        if (!pending_subsystem.empty() && channel) {
            // Only looks at the answer: the request went out before the bridge started.
            const int rc = ssh_channel_request_subsystem(channel, pending_subsystem.c_str());
            if (rc == SSH_OK) pending_subsystem.clear();
            else if (rc == SSH_ERROR) {
                close(); // refused: the stream's reader sees its end
                return false;
            }
        }
        drain_held();
        send_to_socket();
        write_to_channel();
        // A socket that went away takes nothing more, and gives nothing more.
        const bool fd_eof = socket_eof || socket_gone;
        const bool channel_ended = channel_eof_seen || socket_gone;
        if (fd_eof && to_channel.empty() && !eof_sent && channel) {
            ssh_channel_send_eof(channel);
            eof_sent = true;
        }
        // The end of the channel's data counts only once libssh holds none of it back either
        // (the drain above stops when our buffer is full, and the send may empty it). The poll
        // may run callbacks that add to to_socket, so it goes first.
        const bool libssh_empty = !channel || ssh_channel_poll(channel, 0) <= 0;
        const bool drained = libssh_empty && to_socket.empty();
        if (channel_ended && drained && !shut_wr && fd >= 0) {
            ::shutdown(fd, SHUT_WR);
            shut_wr = true;
        }
        const bool channel_gone = !channel || ssh_channel_is_closed(channel);
        if ((eof_sent && shut_wr) || (channel_gone && drained)) {
            close();
            return false;
        }
        short events = 0;
        if (!fd_eof && to_channel.size() < kBridgeBuffer) events |= POLLIN;
        if (!to_socket.empty()) events |= POLLOUT;
        watch_socket(events);
        return true;
    }
};

// Hands an open channel to a new bridge run by the loop's rounds; returns the far end of its
// socketpair. The channel is released on failure.
Result<int> bridge_channel(LoopContext& ctx, ssh_channel channel, std::string pending_subsystem) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        std::string why = std::strerror(errno);
        ssh_channel_close(channel);
        ssh_channel_free(channel);
        return err(why);
    }
    set_nonblocking(pair[0]);
    auto bridge = std::make_shared<Bridge>();
    bridge->ctx = &ctx;
    bridge->channel = channel;
    bridge->fd = pair[0];
    bridge->pending_subsystem = std::move(pending_subsystem);
    bridge->attach_callbacks();
    bridge->round();
    ctx.every_round([bridge] { return bridge->round(); });
    return pair[1];
}

// A stream whose far end is already closed: its reader sees the end at once.
Result<int> ended_stream() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return err(last_os_error_text());
    ::close(pair[0]);
    return pair[1];
}

} // namespace

Task<Result<int>> SshConnection::open_tunnel(std::string host, std::uint16_t port, std::string originator,
                                             std::uint16_t originator_port) {
    struct Opening {
        ssh_channel channel = nullptr;
    };
    auto opening = std::make_shared<Opening>();
    std::function<std::optional<Result<int>>(LoopContext&)> step = [=](LoopContext& ctx) -> std::optional<Result<int>> {
            ssh_session s = ctx.session();
            if (!opening->channel) opening->channel = ssh_channel_new(s);
            if (!opening->channel) return err(peer_text(ssh_get_error(s)));
            int rc = ssh_channel_open_forward(opening->channel, host.c_str(), port, originator.c_str(), originator_port);
            if (rc == SSH_AGAIN) return std::nullopt;
            if (rc != SSH_OK) {
                std::string why = peer_text(ssh_get_error(s));
                ssh_channel_free(opening->channel);
                opening->channel = nullptr;
                return err(why);
            }
            return bridge_channel(ctx, std::exchange(opening->channel, nullptr), {});
    };
    auto waiting = poll_until<Result<int>>(std::move(step));
    auto outcome = co_await std::move(waiting);
    if (!outcome) co_return err("the connection has ended");
    co_return std::move(*outcome);
}

Task<Result<int>> SshConnection::open_subsystem_stream(std::string name) {
    struct Opening {
        ssh_channel channel = nullptr;
        bool open = false;
    };
    auto opening = std::make_shared<Opening>();
    std::function<std::optional<Result<int>>(LoopContext&)> step = [=](LoopContext& ctx) -> std::optional<Result<int>> {
        ssh_session s = ctx.session();
        if (!opening->channel) opening->channel = ssh_channel_new(s);
        if (!opening->channel) return err("open channel failed: " + peer_text(ssh_get_error(s)));
        if (!opening->open) {
            const int rc = ssh_channel_open_session(opening->channel);
            if (rc == SSH_AGAIN) return std::nullopt;
            if (rc != SSH_OK) {
                std::string why = peer_text(ssh_get_error(s));
                ssh_channel_free(std::exchange(opening->channel, nullptr));
                return err("open channel failed: " + why);
            }
            opening->open = true;
        }
        // Sends the request; in non-blocking mode the answer is left to the bridge's rounds.
        const int rc = ssh_channel_request_subsystem(opening->channel, name.c_str());
        if (rc == SSH_ERROR) {
            // libssh reads what has arrived before it returns: a refusal may already be here
            // (a slow loop thread sees it at once). It ends the stream, as a later one does.
            const bool refused = ssh_get_error_code(s) == SSH_REQUEST_DENIED && ssh_is_connected(s);
            std::string why = peer_text(ssh_get_error(s));
            ssh_channel_close(opening->channel);
            ssh_channel_free(std::exchange(opening->channel, nullptr));
            if (refused) {
                auto ended = ended_stream();
                if (!ended) return err("open channel failed: " + ended.error());
                return *ended;
            }
            return err("request " + name + " failed: " + why);
        }
        auto fd = bridge_channel(ctx, std::exchange(opening->channel, nullptr), rc == SSH_AGAIN ? name : std::string());
        if (!fd) return err("open channel failed: " + fd.error());
        return *fd;
    };
    auto waiting = poll_until<Result<int>>(std::move(step));
    auto outcome = co_await std::move(waiting);
    if (!outcome) co_return err("open channel failed: the connection has ended");
    co_return std::move(*outcome);
}

} // namespace ql

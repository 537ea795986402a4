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
#include <chrono>
#include <fcntl.h>
#include <list>

#include "core/fatal.h"
#include "core/limits.h"
#include "ssh/peer_text.h"
#include "ssh/tunnel_bridge.h"

namespace ql {
namespace {

using Clock = std::chrono::steady_clock;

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

// Whatever the server asks of us on its own: channels it opens toward us (x11, forwarded-tcpip for
// a remote forward we never requested, auth-agent, session) and requests nothing here handles.
// Returning 1 makes libssh send the refusal (SSH_MSG_CHANNEL_OPEN_FAILURE, or a request's failure)
// and free the message at once; without a callback it would queue every one for as long as the
// connection lives.
int refuse_unasked(ssh_session, ssh_message, void*) { return 1; }

// The keepalive rule of one connection, fed after each poll round: a global request after a quiet
// interval, the user told when one goes unanswered, and the end after too many, or after hours
// without any traffic.
struct Keepalive {
    Clock::time_point last_activity = Clock::now();
    Clock::time_point last_received = Clock::now();
    Clock::time_point sent_at = Clock::now();
    std::uint64_t seen_in = 0, seen_out = 0;
    int unanswered = 0;
    bool silent = false; // told that the server does not answer
};

} // namespace

// What LoopExecutor posts: taken by the loop between rounds, handed to the fallbacks once the
// loop has ended (closed, under the mutex, only when it is empty: nothing posted before is left).
struct LoopExecutor::Queue {
    std::mutex mutex;
    std::deque<std::move_only_function<void()>> items;
    bool closed = false;
    std::atomic<std::thread::id> loop_thread{};
    std::function<void()> wake; // set before the queue is shared; never changed
};

bool LoopExecutor::running_in_this_thread() const noexcept {
    return std::this_thread::get_id() == queue_->loop_thread;
}

void LoopExecutor::post(std::move_only_function<void()> fn) const {
    {
        std::lock_guard lock(queue_->mutex);
        if (!queue_->closed) {
            queue_->items.push_back(std::move(fn));
            fn = nullptr;
        }
    }
    if (fn) {
        asio::post(fallback_, std::move(fn));
        return;
    }
    // The loop runs what it queued itself before it polls again.
    if (!running_in_this_thread()) queue_->wake();
}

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
    // The connection's own socket (guarded by mutex; closed at the teardown). libssh gets a
    // duplicate, which it closes on some paths (a failed read) and not on others
    // (ssh_disconnect), so this one stays valid for shutdown() until the teardown closes both.
    Fd socket_fd;
    Fd libssh_fd;
    std::set<int> abort_fds; // lent by the jobs that wait on them
    std::vector<std::function<void(bool)>> answering; // guarded by mutex
    std::atomic<bool> abandoned_flag{false};
    std::atomic<bool> ended{false};
    Fd wake_fd; // an eventfd: a job or a stop wakes the poll
    std::thread::id thread_id;
    std::shared_ptr<LoopExecutor::Queue> posted = std::make_shared<LoopExecutor::Queue>();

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
    std::vector<std::function<void()>> endings;
    int poll_cap_ms = -1; // asked for by a tick; -1: none
    Keepalive keepalive;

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
    void at_end(std::function<void()> ending) override {
        QL_CHECK_ON_LOOP(*this);
        endings.push_back(std::move(ending));
    }

    // What the loop's executor queued, in order; what those queue in turn runs too, so a reply
    // handled here resumes its task before the next poll.
    void run_posted() {
        for (;;) {
            std::deque<std::move_only_function<void()>> batch;
            {
                std::lock_guard lock(posted->mutex);
                if (posted->items.empty()) return;
                batch.swap(posted->items);
            }
            for (auto& fn : batch) fn();
        }
    }

    // The end: what is queued runs here, and the queue closes once it is empty, so from then on
    // the fallbacks run what is posted and nothing runs in two places at once.
    void close_posted() {
        for (;;) {
            run_posted();
            std::lock_guard lock(posted->mutex);
            if (posted->items.empty()) {
                posted->closed = true;
                return;
            }
        }
    }

    void tell_answering(bool yes) {
        std::vector<std::function<void(bool)>> told;
        {
            std::lock_guard lock(mutex);
            told = answering;
        }
        for (auto& fn : told) fn(yes);
    }

    void wake() {
        std::uint64_t one = 1;
        (void)!::write(wake_fd.get(), &one, sizeof one);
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
    // someone else's, and only forgotten.
    void close_sockets() {
        std::lock_guard lock(mutex);
        if (socket_fd.get() < 0) return;
        struct stat ours {}, theirs {};
        if (libssh_fd.get() >= 0 && ::fstat(socket_fd.get(), &ours) == 0 && ::fstat(libssh_fd.get(), &theirs) == 0 &&
            ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino)
            libssh_fd.close();
        else
            (void)libssh_fd.release();
        socket_fd.close();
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

    // From blocking calls to polling: the session, the wake descriptor and the watches share
    // one ssh_event from now on.
    void begin_polling() {
        polling = true;
        ssh_set_blocking(ssh, 0);
        event = ssh_event_new();
        ssh_event_add_session(event, ssh);
        watch(wake_fd.get(), POLLIN, [wake = wake_fd.get()](short) {
            std::uint64_t n;
            while (::read(wake, &n, sizeof n) > 0) {}
        });
    }

    bool has_posted() {
        std::lock_guard lock(posted->mutex);
        return !posted->items.empty();
    }

    // Job intake. Before sign-in it waits for a job (or the start of polling); then it only takes
    // what has been queued. Returns false once the loop is to stop, the queued jobs cancelled.
    bool intake() {
        std::deque<Job> fresh;
        {
            std::unique_lock lock(mutex);
            if (!polling)
                wake_cv.wait(lock, [&] { return stopping || !incoming.empty() || polling_requested || has_posted(); });
            fresh.swap(incoming);
            if (stopping) {
                lock.unlock();
                for (auto& j : fresh) j.cancel();
                return false;
            }
            if (polling_requested && !polling) begin_polling();
        }
        if (!fresh.empty()) {
            keepalive.last_activity = Clock::now();
            // A job just taken (a keystroke among them) takes its first step after a round that
            // does not wait: the wake-up that brought it has been read already.
            poll_within(std::chrono::milliseconds(0));
        }
        for (auto& j : fresh) running.push_back(std::move(j));
        return true;
    }

    // One poll round: the session, its channels and every watched descriptor, read on while the
    // socket has more, then the ticks. Returns false once the connection has gone.
    bool poll_round() {
        sync_watches();
        // Idle rounds end at least once per keepalive interval, so the timer is kept.
        const auto idle = std::min<long long>(1000, std::max<long long>(10, kKeepaliveInterval.get().count()));
        int timeout = running.empty() ? int(idle) : 10;
        if (poll_cap_ms >= 0) timeout = std::min(timeout, poll_cap_ms);
        poll_cap_ms = -1;
        std::uint64_t socket_read = socket_counter.in_bytes;
        int rc = ssh_event_dopoll(event, timeout);
        // One round takes in one socket read of a few KiB: read on while the last round took
        // something in, so a fast stream is not cut into rounds of timers and channel work.
        // (The socket counter tells, without a poll of our own per read.)
        const std::uint64_t round_start = socket_read;
        int drained = 0;
        for (; drained < kDrainRounds && rc == SSH_OK && socket_counter.in_bytes != socket_read; ++drained) {
            socket_read = socket_counter.in_bytes;
            rc = ssh_event_dopoll(event, 0);
        }
        // A flood that keeps emptying the socket (a server PTY sends 4 KiB packets, libssh reads
        // 4 KiB at a time): the next round waits a moment so it finds a batch, instead of one
        // wake-up and two short reads per packet. New jobs (keystrokes, Ctrl+C) end the wait.
        // Replies whose tasks wait to run here are work, not a flood to gather.
        if (drained < kDrainRounds && socket_counter.in_bytes - round_start >= kFloodRound && !has_posted()) {
            pollfd woken{wake_fd.get(), POLLIN, 0};
            ::poll(&woken, 1, kFloodPauseMs);
        }
        if (!ssh_is_connected(ssh)) return false;
        for (std::size_t i = 0; i < ticks.size();) {
            if (ticks[i]()) ++i;
            else ticks.erase(ticks.begin() + long(i));
        }
        return true;
    }

    // After a poll round. Returns false once the connection is to end.
    bool keep_alive() {
        auto& k = keepalive;
        const auto now = Clock::now();
        if (raw_counter.in_bytes != k.seen_in) {
            k.seen_in = raw_counter.in_bytes;
            k.last_received = now;
            k.last_activity = now;
            k.unanswered = 0;
            if (k.silent) {
                k.silent = false;
                tell_answering(true);
            }
        }
        if (socket_counter.out_bytes != k.seen_out) {
            k.seen_out = socket_counter.out_bytes;
            k.last_activity = now;
        }
        if (now - k.last_received >= kKeepaliveInterval.get()) {
            if (++k.unanswered > kKeepaliveMaxUnanswered) return false;
            ssh_send_keepalive(ssh);
            k.seen_out = socket_counter.out_bytes; // our own request is no activity
            k.last_received = now;
            if (k.unanswered == 1) k.sent_at = now;
        }
        const auto answer_wait = std::min<Millis>(kKeepaliveAnswerWait, kKeepaliveInterval.get());
        if (k.unanswered > 0 && !k.silent && now - k.sent_at >= answer_wait) {
            k.silent = true;
            tell_answering(false);
        }
        return now - k.last_activity < kInactivityTimeout.get();
    }

    // Jobs run in order. Before polling, each runs once to its end (a blocking call), one at a
    // time so a stop is seen between them; a job that is not done then cannot wait for polling.
    void run_jobs() {
        for (auto it = running.begin(); it != running.end();) {
            if (it->step(*this)) it = running.erase(it);
            else ++it;
            if (!polling) break;
        }
        if (!polling) {
            for (auto& j : running) j.cancel();
            running.clear();
        }
    }

    // Every job still waiting is cancelled, the channels released, the session freed.
    void teardown() {
        ended = true;
        {
            std::lock_guard lock(mutex);
            for (auto& j : incoming) j.cancel();
            incoming.clear();
            stopping = true;
        }
        for (auto& j : running) j.cancel();
        running.clear();
        // A channel handed over on the loop tells its client of the end, whose handlers run here.
        for (auto& ending : std::exchange(endings, {})) ending();
        close_posted();
        ticks.clear(); // tunnels release their channels here
        watches.clear();
        if (event) {
            ssh_event_remove_session(event, ssh);
            ssh_event_free(event);
            event = nullptr;
        }
        if (ssh_is_connected(ssh)) ssh_disconnect(ssh);
        ssh_free(ssh);
        ssh = nullptr;
        close_sockets();
    }
};

std::shared_ptr<SshConnection> SshConnection::over_socket(Fd socket) {
    auto loop = std::make_shared<Loop>();
    loop->ssh = ssh_new();
    ssh_set_message_callback(loop->ssh, refuse_unasked, nullptr);
    loop->libssh_fd = Fd(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
    loop->socket_fd = std::move(socket);
    socket_t handed = loop->libssh_fd.get(); // -1 when the duplicate failed: the connect then fails
    ssh_options_set(loop->ssh, SSH_OPTIONS_FD, &handed);
    loop->wake_fd = Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    loop->posted->wake = [weak = std::weak_ptr<Loop>(loop)] {
        if (auto l = weak.lock()) {
            // Before polling the loop waits on the condition under its mutex: taking it here
            // means the item is seen by its check or the notification reaches its wait.
            { std::lock_guard lock(l->mutex); }
            l->wake_cv.notify_all();
            l->wake();
        }
    };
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
        if (!loop_->polling_requested && loop_->socket_fd.get() >= 0) ::shutdown(loop_->socket_fd.get(), SHUT_RDWR);
        for (int fd : loop_->abort_fds) ::shutdown(fd, SHUT_RDWR);
    }
    loop_->wake_cv.notify_all();
    loop_->wake();
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
}

void SshConnection::abandon() { abandon_loop(*loop_); }

void SshConnection::abandon_loop(Loop& loop) {
    loop.abandoned_flag = true;
    std::lock_guard lock(loop.mutex);
    if (loop.socket_fd.get() >= 0) ::shutdown(loop.socket_fd.get(), SHUT_RDWR);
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
    loop->wake();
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
    loop->posted->loop_thread = loop->thread_id;
    while (loop->intake()) {
        loop->run_posted();
        if (loop->polling && (!loop->poll_round() || !loop->keep_alive())) break;
        loop->run_jobs();
        loop->run_posted();
    }
    loop->teardown();
}

LoopExecutor SshConnection::executor(asio::any_io_executor fallback) const {
    return LoopExecutor(loop_->posted, asio::make_strand(std::move(fallback)));
}

Task<Result<Fd>> SshConnection::open_tunnel(std::string host, std::uint16_t port, std::string originator,
                                            std::uint16_t originator_port) {
    struct Opening {
        ssh_channel channel = nullptr;
    };
    auto opening = std::make_shared<Opening>();
    std::function<std::optional<Result<Fd>>(LoopContext&)> step = [=](LoopContext& ctx) -> std::optional<Result<Fd>> {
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
            return bridge_channel(ctx, std::exchange(opening->channel, nullptr));
    };
    auto waiting = poll_until<Result<Fd>>(std::move(step));
    auto outcome = co_await std::move(waiting);
    if (!outcome) co_return err("the connection has ended");
    co_return std::move(*outcome);
}

Task<Result<std::shared_ptr<ChannelPort>>> SshConnection::open_subsystem_port(std::string name) {
    using Port = std::shared_ptr<ChannelPort>;
    struct Opening {
        ssh_channel channel = nullptr;
        bool open = false;
    };
    auto opening = std::make_shared<Opening>();
    std::function<std::optional<Result<Port>>(LoopContext&)> step = [=](LoopContext& ctx) -> std::optional<Result<Port>> {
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
        // Sends the request; in non-blocking mode the answer is left to the port's rounds.
        const int rc = ssh_channel_request_subsystem(opening->channel, name.c_str());
        if (rc == SSH_ERROR) {
            // libssh reads what has arrived before it returns: a refusal may already be here
            // (a slow loop thread sees it at once). It ends the port, as a later one does.
            const bool refused = ssh_get_error_code(s) == SSH_REQUEST_DENIED && ssh_is_connected(s);
            std::string why = peer_text(ssh_get_error(s));
            ssh_channel_close(opening->channel);
            ssh_channel_free(std::exchange(opening->channel, nullptr));
            if (refused) return port_channel(ctx, nullptr, {});
            return err("request " + name + " failed: " + why);
        }
        return port_channel(ctx, std::exchange(opening->channel, nullptr), rc == SSH_AGAIN ? name : std::string());
    };
    auto waiting = poll_until<Result<Port>>(std::move(step));
    auto outcome = co_await std::move(waiting);
    if (!outcome) co_return err("open channel failed: the connection has ended");
    co_return std::move(*outcome);
}

} // namespace ql

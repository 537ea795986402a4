#include "platform/pty.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>

#include "core/os_error.h"
#include "platform/core_dumps.h"

namespace ql {
namespace {

using asio::posix::stream_descriptor;
using asio::experimental::as_tuple;

// Reads still taken after the shell has exited: what it left in the buffer, bounded so that a
// background job that keeps writing cannot hold the session open.
constexpr int kDrainReadsAfterExit = 64;

// Moves fd above the standard descriptors (and 3) so the child's dup2 calls cannot clobber it.
Fd lift_fd(Fd fd) {
    if (fd.get() < 0 || fd.get() > 3) return fd;
    return Fd(fcntl(fd.get(), F_DUPFD_CLOEXEC, 10));
}

Fd pidfd_open(pid_t pid) { return Fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))); }

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A wait on a descriptor that an Fd owns: the runtime only watches it.
void release_wait(std::optional<stream_descriptor>& wait) {
    if (!wait) return;
    (void)wait->release();
    wait.reset();
}

} // namespace

// --- PtyReader -------------------------------------------------------------------------------

struct PtyReader::State {
    Fd fd;
    Fd child;
    std::optional<stream_descriptor> ready; // the output, made on the first wait
    std::optional<stream_descriptor> exit;  // the shell's end
    bool closed = false;
    bool exited = false;
    int drain_left = -1; // reads left after the shell exited; -1 while it runs

    ~State() {
        release_wait(ready);
        release_wait(exit);
    }
};

namespace {

// Until the output is readable, the shell has exited or the reader is closed.
Task<void> wait_readable(std::shared_ptr<PtyReader::State> s) {
    auto ex = co_await asio::this_coro::executor;
    if (!s->ready) s->ready.emplace(ex, s->fd.get());
    if (s->child.get() >= 0 && !s->exit) {
        s->exit.emplace(ex, s->child.get());
        std::weak_ptr<PtyReader::State> weak = s;
        s->exit->async_wait(stream_descriptor::wait_read, [weak](asio::error_code ec) {
            auto state = weak.lock();
            if (ec || !state) return;
            state->exited = true;
            if (state->ready) state->ready->cancel();
        });
    }
    auto waiting = s->ready->async_wait(stream_descriptor::wait_read, as_tuple(asio::use_awaitable));
    co_await std::move(waiting);
}

} // namespace

PtyReader::PtyReader(Fd fd, Fd child) : state_(std::make_shared<State>()) {
    if (fd.get() >= 0) set_nonblocking(fd.get());
    state_->fd = std::move(fd);
    state_->child = std::move(child);
}

PtyReader::~PtyReader() = default;
PtyReader::PtyReader(PtyReader&& o) noexcept = default;

void PtyReader::close() {
    if (!state_) return;
    state_->closed = true;
    if (state_->ready) state_->ready->cancel();
}

Task<Result<std::size_t>> PtyReader::read(std::span<std::uint8_t> buffer) {
    auto s = state_;
    for (;;) {
        if (s->closed || s->drain_left == 0) co_return std::size_t{0};
        const ssize_t n = ::read(s->fd.get(), buffer.data(), buffer.size());
        if (n > 0) {
            if (s->drain_left > 0) --s->drain_left;
            co_return static_cast<std::size_t>(n);
        }
        if (n == 0) co_return std::size_t{0};
        const int e = errno;
        if (e == EINTR) continue;
        if (e == EIO) co_return std::size_t{0};
        if (e != EAGAIN) co_return err(os_error_text(e));
        // Nothing buffered. After the shell's exit that is the end; otherwise wait for more.
        if (s->drain_left >= 0) co_return std::size_t{0};
        if (s->exited) {
            s->drain_left = kDrainReadsAfterExit;
            continue;
        }
        auto waiting = wait_readable(s);
        co_await std::move(waiting);
    }
}

// --- PtyWriter -------------------------------------------------------------------------------

struct PtyWriter::State {
    Fd fd;
    std::optional<stream_descriptor> ready;
    bool closed = false;

    ~State() { release_wait(ready); }
};

PtyWriter::PtyWriter(Fd fd) : state_(std::make_shared<State>()) {
    if (fd.get() >= 0) set_nonblocking(fd.get());
    state_->fd = std::move(fd);
}

PtyWriter::~PtyWriter() = default;
PtyWriter::PtyWriter(PtyWriter&& o) noexcept = default;

void PtyWriter::close() {
    if (!state_) return;
    state_->closed = true;
    if (state_->ready) state_->ready->cancel();
}

Task<Result<void>> PtyWriter::write_all(std::span<const std::uint8_t> data) {
    auto s = state_;
    std::size_t done = 0;
    while (done < data.size()) {
        if (s->closed) co_return err("the pseudo-console is closed");
        const ssize_t n = ::write(s->fd.get(), data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        const int e = errno;
        if (n < 0 && e == EINTR) continue;
        if (n < 0 && e != EAGAIN) co_return err(os_error_text(e));
        auto ex = co_await asio::this_coro::executor;
        if (!s->ready) s->ready.emplace(ex, s->fd.get());
        auto waiting = s->ready->async_wait(stream_descriptor::wait_write, as_tuple(asio::use_awaitable));
        co_await std::move(waiting);
    }
    co_return Result<void>{};
}

// --- ChildProcess ----------------------------------------------------------------------------

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), pidfd_(std::move(o.pidfd_)), reaped_(std::exchange(o.reaped_, true)) {}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) terminate_and_reap(std::chrono::milliseconds(0));
}

void ChildProcess::hangup() {
    // Only while unreaped: until then the group id cannot belong to anything else.
    if (pid_ <= 0 || reaped_) return;
    ::kill(-pid_, SIGHUP);
    ::kill(-pid_, SIGCONT);
}

int ChildProcess::terminate_and_reap(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || reaped_) return 0;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return status;
    }
    hangup();
    if (grace.count() > 0) {
        // A pidfd turns readable when the process ends: the grace time needs no polling loop.
        if (pidfd_.get() >= 0) {
            pollfd p{pidfd_.get(), POLLIN, 0};
            while (::poll(&p, 1, static_cast<int>(grace.count())) < 0 && errno == EINTR) {}
        } else {
            ::usleep(static_cast<useconds_t>(grace.count() * 1000));
        }
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            return status;
        }
    }
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    reaped_ = true;
    return status;
}

// --- Pty -------------------------------------------------------------------------------------

Result<std::unique_ptr<Pty>> Pty::open(PtySize size) {
    int master_fd = -1, slave_fd = -1;
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, &ws) != 0) return err(last_os_error_text());
    Fd master(master_fd), slave(slave_fd);
    fcntl(master.get(), F_SETFD, FD_CLOEXEC);
    fcntl(slave.get(), F_SETFD, FD_CLOEXEC);
    // The reader and the writer wait on the runtime, so the master never blocks a thread.
    set_nonblocking(master.get());
    termios t{};
    if (tcgetattr(slave.get(), &t) == 0) {
        t.c_iflag |= IUTF8; // erase whole UTF-8 characters in cooked mode
        tcsetattr(slave.get(), TCSANOW, &t);
    }
    return std::unique_ptr<Pty>(new Pty(lift_fd(std::move(master)), lift_fd(std::move(slave))));
}

Result<void> Pty::resize(PtySize size) {
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    if (::ioctl(master_.get(), TIOCSWINSZ, &ws) != 0) return err(last_os_error_text());
    return {};
}

Result<PtyReader> Pty::clone_reader(int child_pidfd) {
    Fd fd(fcntl(master_.get(), F_DUPFD_CLOEXEC, 3));
    if (fd.get() < 0) return err(last_os_error_text());
    Fd child;
    if (child_pidfd >= 0) {
        child = Fd(fcntl(child_pidfd, F_DUPFD_CLOEXEC, 3));
        if (child.get() < 0) return err(last_os_error_text());
    }
    return PtyReader(std::move(fd), std::move(child));
}

Result<PtyWriter> Pty::take_writer() {
    if (writer_taken_) return err("the writer was already taken");
    Fd fd(fcntl(master_.get(), F_DUPFD_CLOEXEC, 3));
    if (fd.get() < 0) return err(last_os_error_text());
    writer_taken_ = true;
    return PtyWriter(std::move(fd));
}

std::optional<std::string> resolve_program(const std::string& program, const char* path_env) {
    auto executable = [](const std::string& path) {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) return program;
    const std::string path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(':', start);
        std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = folder.empty() ? program : folder + "/" + program;
        if (executable(candidate)) return candidate;
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

Result<ChildProcess> Pty::spawn(const SpawnCommand& command) {
    if (slave_.get() < 0) return err("the pseudo-console has no free end");
    std::string path_value;
    for (const auto& entry : command.env)
        if (entry.starts_with("PATH=")) path_value = entry.substr(5);
    auto resolved = resolve_program(command.program, path_value.empty() ? nullptr : path_value.c_str());
    if (!resolved) return err(os_error_text(ENOENT));

    // Everything the child needs is built before fork: after it, only async-signal-safe calls.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : command.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const char* exe = resolved->c_str();
    const char* cwd = command.cwd ? command.cwd->c_str() : nullptr;

    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return err(last_os_error_text());
    Fd report_read = lift_fd(Fd(pipe_ends[0]));
    Fd report_write = lift_fd(Fd(pipe_ends[1]));
    Fd fd3_copy(command.fd3 >= 0 ? fcntl(command.fd3, F_DUPFD_CLOEXEC, 10) : -1);
    // The child uses the numbers only: it execs or exits, and no destructor runs there.
    const int report = report_write.get();
    const int fd3 = fd3_copy.get();
    const int slave = slave_.get();

    const pid_t pid = ::fork();
    if (pid < 0) return err(last_os_error_text());
    if (pid == 0) {
        sigset_t all;
        sigemptyset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
        auto fail = [&](int e) {
            [[maybe_unused]] auto n = ::write(report, &e, sizeof e);
            _exit(127);
        };
        if (::setsid() < 0) fail(errno);
        if (::ioctl(slave, TIOCSCTTY, 0) != 0) fail(errno);
        for (int target = 0; target < 3; ++target)
            if (::dup2(slave, target) < 0) fail(errno);
        if (fd3 >= 0 && ::dup2(fd3, 3) < 0) fail(errno);
        // Nothing of ours leaks into the shell: every other descriptor closes on exec.
        ::syscall(SYS_close_range, fd3 >= 0 ? 4u : 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
        if (cwd && ::chdir(cwd) != 0) fail(errno);
        restore_core_limit_in_child(); // the shell gets the user's own limit, not ours
        ::execve(exe, argv.data(), envp.data());
        fail(errno);
    }

    report_write.close();
    fd3_copy.close();
    Fd pidfd = pidfd_open(pid);
    int child_errno = 0;
    ssize_t got;
    while ((got = ::read(report_read.get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {}
    report_read.close();
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return err(os_error_text(child_errno));
    }
    // The shell holds the only slave now: when it and its jobs are gone, the master reads EIO.
    slave_.close();
    return ChildProcess(pid, std::move(pidfd));
}

} // namespace ql

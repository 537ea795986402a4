/*
 * Runs a program on a pseudo-terminal and moves bytes to and from it. Pty::open makes the pair,
 * spawn gives the slave to the child and closes the parent's copy, and clone_reader and
 * take_writer hand out duplicates of the master that outlive the Pty. Reader and writer wait in
 * poll beside a shared PtyWake, which the Pty raises on destruction to end their waits.
 * ChildProcess signals its process group only until the child is reaped, since the id may be
 * reused after that.
 */
#include "platform/pty.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "core/os_error.h"
#include "platform/core_dumps.h"

namespace ql {
namespace {

// Reads still taken after the shell has exited: what it left in the buffer, bounded so that a
// background job that keeps writing cannot hold the session open.
constexpr int kDrainReadsAfterExit = 64;

// Storing -1 makes a repeated call do nothing, so a number the kernel has since given to another
// file is not closed by mistake.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Moves fd above the standard descriptors (and 3) so the child's dup2 calls cannot clobber it.
int lift_fd(int fd) {
    // For example, 2 is replaced by a copy numbered 10 or higher, while 7 is returned as it is.
    if (fd < 0 || fd > 3) return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

// Gives -1 when the kernel lacks the call; terminate_and_reap then sleeps through the grace time
// instead of polling.
int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// A poll of fd for events beside the wake descriptor; EINTR retried.
// Returns the revents of fd, or -1 when the wake was raised.
int wait_ready(int fd, short events, const PtyWake& wake, int child_fd = -1) {
    for (;;) {
        pollfd fds[3] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}, {child_fd, POLLIN, 0}};
        const int n = ::poll(fds, child_fd >= 0 ? 3 : 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return POLLERR;
        }
        // The wake is tested before the data, so closing wins even when output is waiting.
        if (fds[1].revents) return -1;
        int result = fds[0].revents;
        // revents is a 16-bit short, so this bit lies above it and can be returned together with
        // POLLIN.
        if (child_fd >= 0 && fds[2].revents) result |= 0x10000; // the shell has exited
        if (result) return result;
    }
}

} // namespace

// --- PtyWake ---------------------------------------------------------------------------------

PtyWake::PtyWake() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
PtyWake::~PtyWake() { close_fd(fd_); }

void PtyWake::raise() {
    // Only the first raise writes. wait_ready polls the eventfd without reading it, so it stays
    // readable for each waiter that shares it.
    if (raised_.exchange(true, std::memory_order_acq_rel)) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

// --- PtyReader -------------------------------------------------------------------------------

PtyReader::PtyReader(int fd, std::shared_ptr<PtyWake> wake, int child_fd)
    : fd_(fd), child_fd_(child_fd), wake_(std::move(wake)) {}

PtyReader::~PtyReader() {
    close_fd(fd_);
    close_fd(child_fd_);
}

PtyReader::PtyReader(PtyReader&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), child_fd_(std::exchange(o.child_fd_, -1)), wake_(std::move(o.wake_)),
      drain_left_(o.drain_left_) {}

// Blocks until there are bytes, the end (0) or an error. A negative drain_left_ means the shell's
// exit has not been seen; from then on it counts the reads still allowed, and either reaching 0 or
// finding the buffer empty ends the output.
Result<std::size_t> PtyReader::read(std::span<std::uint8_t> buffer) {
    for (;;) {
        if (wake_->raised() || drain_left_ == 0) return std::size_t{0};
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n > 0) {
            if (drain_left_ > 0) --drain_left_;
            return static_cast<std::size_t>(n);
        }
        if (n == 0) return std::size_t{0};
        const int e = errno;
        if (e == EINTR) continue;
        if (e == EIO) return std::size_t{0};
        if (e != EAGAIN) return err(os_error_text(e));
        // Nothing buffered. After the shell's exit that is the end; otherwise wait for more.
        if (drain_left_ >= 0) return std::size_t{0};
        const int ready = wait_ready(fd_, POLLIN, *wake_, child_fd_);
        if (ready < 0) return std::size_t{0};
        if (ready & 0x10000) {
            // The loop goes back to read instead of returning, because output may still be
            // buffered when the exit is noticed. The pidfd has done its work and is closed.
            drain_left_ = kDrainReadsAfterExit;
            close_fd(child_fd_);
        }
    }
}

// --- PtyWriter -------------------------------------------------------------------------------

PtyWriter::PtyWriter(int fd, std::shared_ptr<PtyWake> wake) : fd_(fd), wake_(std::move(wake)) {}
PtyWriter::~PtyWriter() { close_fd(fd_); }
PtyWriter::PtyWriter(PtyWriter&& o) noexcept : fd_(std::exchange(o.fd_, -1)), wake_(std::move(o.wake_)) {}

// Continues after partial writes: if 4 of 10 bytes are taken, the next write starts at offset 4.
// An error can therefore come after part of the data has been sent.
Result<void> PtyWriter::write_all(std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        if (wake_->raised()) return err("the pseudo-console is closed");
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        const int e = errno;
        if (n < 0 && e == EINTR) continue;
        if (n < 0 && e != EAGAIN) return err(os_error_text(e));
        // A poll error other than the wake also leads back to write, which then reports the cause.
        if (wait_ready(fd_, POLLOUT, *wake_) < 0) return err("the pseudo-console is closed");
    }
    return {};
}

// --- ChildProcess ----------------------------------------------------------------------------

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), pidfd_(std::exchange(o.pidfd_, -1)), reaped_(std::exchange(o.reaped_, true)) {}

ChildProcess::~ChildProcess() {
    // With no grace time, SIGKILL follows the hangup at once. A moved-from object has pid_ -1 and
    // reaped_ true, so the child is not reaped twice.
    if (pid_ > 0 && !reaped_) terminate_and_reap(std::chrono::milliseconds(0));
    close_fd(pidfd_);
}

void ChildProcess::hangup() {
    // Only while unreaped: until then the group id cannot belong to anything else.
    if (pid_ <= 0 || reaped_) return;
    ::kill(-pid_, SIGHUP);
    ::kill(-pid_, SIGCONT);
}

int ChildProcess::terminate_and_reap(std::chrono::milliseconds grace) {
    // Once reaped, a further call gives 0, not the earlier status.
    if (pid_ <= 0 || reaped_) return 0;
    int status = 0;
    // A shell that has already ended is only collected; no signal goes to jobs left in its group.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return status;
    }
    hangup();
    if (grace.count() > 0) {
        // A pidfd turns readable when the process ends: the grace time needs no polling loop.
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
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
    // Waits without a limit, which SIGKILL makes reasonable because it cannot be caught or
    // ignored.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    reaped_ = true;
    return status;
}

// --- Pty -------------------------------------------------------------------------------------

Result<std::unique_ptr<Pty>> Pty::open(PtySize size) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return err(last_os_error_text());
    // openpty takes no close-on-exec flag, so it is set on both ends afterwards.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    // Both the reader and the writer wait in poll, so the master never blocks a thread.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    termios t{};
    if (tcgetattr(slave, &t) == 0) {
        t.c_iflag |= IUTF8; // erase whole UTF-8 characters in cooked mode
        tcsetattr(slave, TCSANOW, &t);
    }
    // If this process runs with stdin closed, openpty may return 0; left there, the child's dup2
    // onto 0 would replace it.
    return std::unique_ptr<Pty>(new Pty(lift_fd(master), lift_fd(slave)));
}

Pty::~Pty() {
    // Readers and writers hold their own duplicates, so closing the descriptors here would not end
    // their waits; the wake does.
    wake_->raise();
    close_fd(slave_);
    close_fd(master_);
}

Result<void> Pty::resize(PtySize size) {
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) return err(last_os_error_text());
    return {};
}

Result<PtyReader> Pty::clone_reader(int child_pidfd) {
    // A duplicate shares the master's file status flags, so it is non-blocking too. The minimum of
    // 3 keeps it off the standard descriptors.
    const int fd = fcntl(master_, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return err(last_os_error_text());
    int child_fd = -1;
    if (child_pidfd >= 0) {
        child_fd = fcntl(child_pidfd, F_DUPFD_CLOEXEC, 3);
        if (child_fd < 0) {
            // Saved first because close may change errno.
            const int e = errno;
            ::close(fd);
            return err(os_error_text(e));
        }
    }
    return PtyReader(fd, wake_, child_fd);
}

Result<PtyWriter> Pty::take_writer() {
    if (writer_taken_) return err("the writer was already taken");
    const int fd = fcntl(master_, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return err(last_os_error_text());
    // Set only after the duplicate exists, so a failed call can be repeated.
    writer_taken_ = true;
    return PtyWriter(fd, wake_);
}

std::optional<std::string> resolve_program(const std::string& program, const char* path_env) {
    auto executable = [](const std::string& path) {
        struct stat st{};
        // Folders usually pass the X_OK test as well, so the regular-file test is needed to skip
        // them.
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (program.empty()) return std::nullopt;
    // Returned without a check; if it cannot be run, execve in the child reports why.
    if (program.find('/') != std::string::npos) return program;
    const std::string path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(':', start);
        std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // For "ls" and the path "/a::/b" the candidates are /a/ls, ls and /b/ls.
        std::string candidate = folder.empty() ? program : folder + "/" + program;
        if (executable(candidate)) return candidate;
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

Result<ChildProcess> Pty::spawn(const SpawnCommand& command) {
    if (slave_ < 0) return err("the pseudo-console has no free end");
    // The search uses the PATH of the command's environment, not this process's; the last PATH
    // entry wins, and an empty one means the default folders.
    std::string path_value;
    for (const auto& entry : command.env)
        if (entry.starts_with("PATH=")) path_value = entry.substr(5);
    auto resolved = resolve_program(command.program, path_value.empty() ? nullptr : path_value.c_str());
    if (!resolved) return err(os_error_text(ENOENT));

    // Everything the child needs is built before fork: after it, only async-signal-safe calls.
    std::vector<char*> argv;
    // argv[0] is the name as given, while exe is the resolved path. The arrays only borrow their
    // strings from command and resolved, which stay alive through the fork.
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : command.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const char* exe = resolved->c_str();
    const char* cwd = command.cwd ? command.cwd->c_str() : nullptr;

    int report[2];
    // A successful exec closes the child's write end, so the parent reads 0 bytes; a failing step
    // writes its errno there first.
    if (::pipe2(report, O_CLOEXEC) != 0) return err(last_os_error_text());
    report[0] = lift_fd(report[0]);
    report[1] = lift_fd(report[1]);
    // A copy at 10 or above survives the dup2 calls onto 0 to 2. It also makes dup2 onto 3 a real
    // copy: if the source were already 3, dup2 would do nothing and leave close-on-exec set.
    int fd3 = command.fd3 >= 0 ? fcntl(command.fd3, F_DUPFD_CLOEXEC, 10) : -1;
    const int slave = slave_;

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        close_fd(fd3);
        return err(os_error_text(e));
    }
    if (pid == 0) {
        // Blocked and ignored signals are inherited through exec, so the mask is emptied and the
        // default actions are restored, or the shell could start deaf to some signals.
        sigset_t all;
        sigemptyset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
        auto fail = [&](int e) {
            [[maybe_unused]] auto n = ::write(report[1], &e, sizeof e);
            // _exit skips the exit handlers and stdio buffers copied from the parent, which must
            // not run twice.
            _exit(127);
        };
        // Must come before TIOCSCTTY, since only a session leader can take a controlling terminal.
        // It also makes the child's id its group id, which the kill(-pid_) calls rely on.
        if (::setsid() < 0) fail(errno);
        if (::ioctl(slave, TIOCSCTTY, 0) != 0) fail(errno);
        for (int target = 0; target < 3; ++target)
            if (::dup2(slave, target) < 0) fail(errno);
        if (fd3 >= 0 && ::dup2(fd3, 3) < 0) fail(errno);
        // Nothing of ours leaks into the shell: every other descriptor closes on exec.
        ::syscall(SYS_close_range, fd3 >= 0 ? 4u : 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
        // A failure can still be reported here: the pipe was only marked to close on exec and
        // remains open.
        if (cwd && ::chdir(cwd) != 0) fail(errno);
        restore_core_limit_in_child(); // the shell gets the user's own limit, not ours
        ::execve(exe, argv.data(), envp.data());
        fail(errno);
    }

    ::close(report[1]);
    close_fd(fd3);
    const int pidfd = pidfd_open(pid);
    int child_errno = 0;
    ssize_t got;
    // Blocks until the child has run exec or failed. The parent's own write end had to be closed
    // before this, or the read would not see the end of the pipe.
    while ((got = ::read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {}
    ::close(report[0]);
    // A whole int means the child failed before the program started. It is reaped here, because no
    // ChildProcess will be returned to do it.
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (pidfd >= 0) ::close(pidfd);
        return err(os_error_text(child_errno));
    }
    // The shell holds the only slave now: when it and its jobs are gone, the master reads EIO.
    close_fd(slave_);
    // slave_ is now -1, so another spawn on this Pty is refused by the first check.
    return ChildProcess(pid, pidfd);
}

} // namespace ql

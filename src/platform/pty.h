#pragma once
// The pseudo-console: a POSIX pty pair, a shell started on it in a session of its own, and the
// reader and writer that other threads use. Closing the pty wakes every reader and writer that
// waits on it, so a thread blocked on a shell that never speaks again still stops.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/result.h"

namespace ql {

struct PtySize {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
};

// Raised once when the pty closes; readers and writers poll it beside their descriptor.
class PtyWake {
public:
    PtyWake();
    ~PtyWake();
    PtyWake(const PtyWake&) = delete;
    PtyWake& operator=(const PtyWake&) = delete;

    void raise();
    bool raised() const { return raised_.load(std::memory_order_acquire); }
    int fd() const { return fd_; }

private:
    int fd_ = -1; // eventfd
    std::atomic<bool> raised_{false};
};

// Reads the shell's output. Owned by one thread at a time.
class PtyReader {
public:
    // A reader over any descriptor (the pty master's copy, or anything a test hands in).
    // child_fd: a pidfd of the shell, or -1; once the shell has exited, what is already
    // buffered is drained and the output ends, even if a background job keeps the tty open.
    PtyReader(int fd, std::shared_ptr<PtyWake> wake, int child_fd = -1);
    ~PtyReader();
    PtyReader(PtyReader&& other) noexcept;
    PtyReader& operator=(PtyReader&&) = delete;

    // Bytes read (at least one), 0 at the end of the output, or the cause of a failed read.
    // EIO on the master is how Linux says every slave has gone: the end, not a failure.
    Result<std::size_t> read(std::span<std::uint8_t> buffer);

private:
    int fd_ = -1;
    int child_fd_ = -1;
    std::shared_ptr<PtyWake> wake_;
    int drain_left_ = -1; // reads left after the shell exited; -1 while it runs
};

// Writes keystrokes into the shell's input. Owned by one thread at a time.
class PtyWriter {
public:
    PtyWriter(int fd, std::shared_ptr<PtyWake> wake);
    ~PtyWriter();
    PtyWriter(PtyWriter&& other) noexcept;
    PtyWriter& operator=(PtyWriter&&) = delete;

    // Writes all of data, waiting for room; fails once the pty has closed.
    Result<void> write_all(std::span<const std::uint8_t> data);

private:
    int fd_ = -1;
    std::shared_ptr<PtyWake> wake_;
};

// The shell process: the leader of its own session and process group.
class ChildProcess {
public:
    ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    // A child never reaped is killed and reaped here.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;

    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }

    // SIGHUP (and SIGCONT, so a stopped job sees it) to the shell's process group.
    void hangup();
    // Blocking: unless the shell has ended already, hangs it up, waits up to grace for it to
    // end, then SIGKILLs its group; reaps it.
    // Returns the wait status.
    int terminate_and_reap(std::chrono::milliseconds grace);

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
};

struct SpawnCommand {
    std::string program;            // a path, or a name looked up on PATH
    std::vector<std::string> args;  // after argv[0]
    std::optional<std::string> cwd; // none: the caller's own folder
    std::vector<std::string> env;   // "NAME=value", the whole environment
    int fd3 = -1;                   // handed to the child as descriptor 3, when set
};

class Pty {
public:
    // Opens a pty pair of the size; the error is the cause.
    static Result<std::unique_ptr<Pty>> open(PtySize size);
    ~Pty(); // closes: wakes readers and writers, releases both ends
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Starts the command with the slave as its controlling terminal and stdio. A failure of
    // chdir or exec comes back through a close-on-exec pipe; the error is the cause.
    Result<ChildProcess> spawn(const SpawnCommand& command);
    // A reader of the output (its own descriptor, movable to another thread).
    Result<PtyReader> clone_reader(int child_pidfd = -1);
    // The one writer of the input.
    Result<PtyWriter> take_writer();
    Result<void> resize(PtySize size);

    int master_fd() const { return master_; }

private:
    Pty(int master, int slave) : master_(master), slave_(slave), wake_(std::make_shared<PtyWake>()) {}

    int master_ = -1;
    int slave_ = -1;
    bool writer_taken_ = false;
    std::shared_ptr<PtyWake> wake_;
};

// The program resolved the way exec would: a name with a slash as it is, else the first
// executable file of that name in the PATH folders (an empty folder is the current one).
std::optional<std::string> resolve_program(const std::string& program, const char* path_env);

} // namespace ql

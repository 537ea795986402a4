#pragma once
// The pseudo-console: a POSIX pty pair, a shell started on it in a session of its own, and the
// reader and writer of its master, which wait on the runtime (the master is non-blocking), so a
// session needs no thread of its own. Closing a reader or writer ends its wait in progress.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/fd.h"
#include "core/result.h"
#include "core/runtime.h"

namespace ql {

struct PtySize {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
};

// Reads the shell's output. Its reads and its close run on one strand, one read at a time.
class PtyReader {
public:
    // A reader over any descriptor (the pty master's copy, or anything a test hands in), made
    // non-blocking. child: a pidfd of the shell, or none; once the shell has exited, what is
    // already buffered is drained and the output ends, even if a background job keeps the tty open.
    explicit PtyReader(Fd fd, Fd child = Fd());
    ~PtyReader();
    PtyReader(PtyReader&& other) noexcept;
    PtyReader& operator=(PtyReader&&) = delete;

    // Bytes read (at least one), 0 at the end of the output, or the cause of a failed read.
    // EIO on the master is how Linux says every slave has gone: the end, not a failure.
    Task<Result<std::size_t>> read(std::span<std::uint8_t> buffer);
    // The pty is closing: a read in progress, and every later one, gives the end.
    void close();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Writes keystrokes into the shell's input. Its writes and its close run on one strand.
class PtyWriter {
public:
    explicit PtyWriter(Fd fd);
    ~PtyWriter();
    PtyWriter(PtyWriter&& other) noexcept;
    PtyWriter& operator=(PtyWriter&&) = delete;

    // Writes all of data, waiting for room; fails once the writer is closed.
    Task<Result<void>> write_all(std::span<const std::uint8_t> data);
    // A write in progress, and every later one, fails.
    void close();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The shell process: the leader of its own session and process group.
class ChildProcess {
public:
    ChildProcess(pid_t pid, Fd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    // A child never reaped is killed and reaped here.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;

    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_.get(); } // lent

    // SIGHUP (and SIGCONT, so a stopped job sees it) to the shell's process group.
    void hangup();
    // Blocking: unless the shell has ended already, hangs it up, waits up to grace for it to
    // end, then SIGKILLs its group; reaps it.
    // Returns the wait status.
    int terminate_and_reap(std::chrono::milliseconds grace);

private:
    pid_t pid_ = -1;
    Fd pidfd_;
    bool reaped_ = false;
};

struct SpawnCommand {
    std::string program;            // a path, or a name looked up on PATH
    std::vector<std::string> args;  // after argv[0]
    std::optional<std::string> cwd; // none: the caller's own folder
    std::vector<std::string> env;   // "NAME=value", the whole environment
    int fd3 = -1;                   // lent: handed to the child as descriptor 3, when set
};

class Pty {
public:
    // Opens a pty pair of the size; the error is the cause.
    static Result<std::unique_ptr<Pty>> open(PtySize size);
    ~Pty() = default; // releases both ends; the reader and writer keep their own copies
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Starts the command with the slave as its controlling terminal and stdio. A failure of
    // chdir or exec comes back through a close-on-exec pipe; the error is the cause.
    Result<ChildProcess> spawn(const SpawnCommand& command);
    // A reader of the output (its own descriptor); child_pidfd is lent, the reader keeps a copy.
    Result<PtyReader> clone_reader(int child_pidfd = -1);
    // The one writer of the input.
    Result<PtyWriter> take_writer();
    Result<void> resize(PtySize size);

    int master_fd() const { return master_.get(); } // lent

private:
    Pty(Fd master, Fd slave) : master_(std::move(master)), slave_(std::move(slave)) {}

    Fd master_;
    Fd slave_;
    bool writer_taken_ = false;
};

// The program resolved the way exec would: a name with a slash as it is, else the first
// executable file of that name in the PATH folders (an empty folder is the current one).
std::optional<std::string> resolve_program(const std::string& program, const char* path_env);

} // namespace ql

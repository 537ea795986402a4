/*
 * Runs the headless driver as a child process and exchanges one JSON text per line with it over
 * two pipes. The constructor starts a reader thread that sorts incoming lines into replies by id,
 * events, parsed lines and raw texts; mutex_ guards these, and changed_ wakes the waiting callers.
 * A call is a send followed by wait_reply, so several requests can be under way at once. finish
 * ends the driver by closing its input, while the destructor kills one that is still running.
 */
#include "headless_client.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ql::test {

HeadlessClient::HeadlessClient(std::map<std::string, std::string> env, std::vector<std::string> extra_args) {
    int in_pipe[2], out_pipe[2];
    // Close-on-exec keeps these ends out of other children. A second driver holding a copy of
    // in_pipe[1] would keep the first from ever seeing the end of its input.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto key = entry.substr(0, entry.find('='));
        // Variables given in env replace inherited ones, so the inherited entry is left out rather
        // than listed twice.
        if (!env.count(key)) env_strings.push_back(entry);
    }
    for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // These pointers lead into env_strings, which must not grow from here on.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_strings{QL_HEADLESS_PATH};
    for (auto& a : extra_args) arg_strings.push_back(a);
    std::vector<char*> argv;
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        // dup2 clears close-on-exec on the new descriptor, so 0 and 1 survive the execve.
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    close(in_pipe[0]);
    // If the parent kept this end open, the reader would never see the end of the driver's output.
    close(out_pipe[1]);
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    reader_ = std::thread([this] { read_loop(); });
}

HeadlessClient::~HeadlessClient() {
    if (in_fd_ >= 0) close(in_fd_);
    // A status of 0 or more means finish has already reaped the child, and its pid may by now
    // belong to another process.
    if (pid_ > 0 && exit_status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // The child's death ends the output and lets the reader return; out_fd_ is closed only
    // afterwards because the reader uses it.
    if (reader_.joinable()) reader_.join();
    if (out_fd_ >= 0) close(out_fd_);
}

void HeadlessClient::read_loop() {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(out_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0, nl;
        std::vector<Json> parsed;
        std::vector<std::string> texts;
        while ((nl = buffer.find('\n', start)) != std::string::npos) {
            texts.push_back(buffer.substr(start, nl - start));
            // Parsing without exceptions turns a malformed line into a discarded value. It is
            // neither event nor reply, but it stays visible in lines_ and texts_.
            parsed.push_back(Json::parse(texts.back(), nullptr, false));
            start = nl + 1;
        }
        // An unfinished last line stays in the buffer until the next read completes it.
        buffer.erase(0, start);
        if (parsed.empty()) continue;
        std::lock_guard lock(mutex_);
        for (auto& text : texts) texts_.push_back(std::move(text));
        for (auto& line : parsed) {
            if (line.is_object() && line.contains("event")) events_.push_back(line);
            else if (line.is_object() && line.contains("id") && line["id"].is_number_integer()) {
                CallOutcome o;
                o.ok = line.contains("ok");
                o.value = o.ok ? line["ok"] : line.value("err", Json());
                replies_[line["id"].get<long>()] = o;
            }
            lines_.push_back(std::move(line));
        }
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    // Wakes waiters that would otherwise sit out their whole timeout after the driver has gone.
    eof_ = true;
    changed_.notify_all();
}

void HeadlessClient::send_line(const std::string& line) {
    std::string text = line + "\n";
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // A pipe may take only part of the text, so the loop goes on with the rest.
        const ssize_t n = write(in_fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("write to headless driver failed");
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

long HeadlessClient::send(const std::string& cmd, Json args) {
    long id;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
    }
    send_line(Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    return id;
}

std::optional<CallOutcome> HeadlessClient::wait_reply(long id, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // End of output also stops the wait, but a reply that came before it still counts. Replies are
    // kept, so one that arrives before this call is not lost.
    if (!changed_.wait_for(lock, timeout, [&] { return replies_.count(id) || eof_; }) || !replies_.count(id))
        return std::nullopt;
    return replies_[id];
}

CallOutcome HeadlessClient::call(const std::string& cmd, Json args, std::chrono::milliseconds timeout) {
    const long id = send(cmd, std::move(args));
    auto r = wait_reply(id, timeout);
    if (!r) {
        // Marks the test as failed without stopping it; the caller gets an outcome that is not ok.
        ADD_FAILURE() << "no reply to " << cmd << " within " << timeout.count() << " ms";
        return CallOutcome{false, Json("no reply")};
    }
    return *r;
}

std::vector<Json> HeadlessClient::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<Json> HeadlessClient::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> HeadlessClient::texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
}

std::optional<std::size_t> HeadlessClient::wait_event(const std::function<bool(const Json&)>& pred,
                                                      std::chrono::milliseconds timeout, std::size_t from) {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    // pred runs with mutex_ held, so it must not call events() or other locking methods. Passing
    // the returned index plus one as from finds the next match.
    changed_.wait_for(lock, timeout, [&] {
        for (std::size_t i = from; i < events_.size(); ++i)
            if (pred(events_[i])) { found = i; return true; }
        return eof_;
    });
    return found;
}

int HeadlessClient::finish(std::chrono::milliseconds timeout) {
    if (in_fd_ >= 0) {
        close(in_fd_);
        // Keeps the destructor from closing the descriptor a second time.
        in_fd_ = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Death by a signal is reported the way a shell does it: signal 9 gives 137.
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // After the join all the driver's complete output lines have been collected.
            if (reader_.joinable()) reader_.join();
            return exit_status_;
        }
        usleep(10000);
    }
    // On timeout the child is left running, and the destructor kills it.
    return -1;
}

} // namespace ql::test

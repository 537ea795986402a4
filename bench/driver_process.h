#pragma once
// The driver process as a benchmark drives it: quorlane-headless started once with the
// environment given, fed one JSON line per call, its answer line read back whole and unparsed,
// so what is timed is the program's own work and the pipe. Beside it, a peer program run to its
// end with its wall time and peak memory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace ql::bench {

// Runs argv with its output thrown away (a spawn failure is exit status 127).
struct ProgramRun {
    int status = -1;
    double seconds = 0;
    long peak_kib = 0; // the child's peak resident memory
};

inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

inline std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!extra.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
    return env;
}

inline ProgramRun run_timed(std::vector<std::string> argv, const std::map<std::string, std::string>& extra_env = {}) {
    auto env = environment_with(extra_env);
    auto args = c_strings(argv);
    auto envp = c_strings(env);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    ProgramRun run;
    rusage usage{};
    if (pid > 0 && wait4(pid, &run.status, 0, &usage) == pid) run.peak_kib = usage.ru_maxrss;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

// One quorlane-headless for the life of the object; stopped by its pid at the end.
class DriverProcess {
public:
    explicit DriverProcess(const std::map<std::string, std::string>& extra_env, std::vector<std::string> args = {}) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        auto env = environment_with(extra_env);
        args.insert(args.begin(), QL_HEADLESS_PATH);
        auto argv = c_strings(args);
        auto envp = c_strings(env);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int null_fd = ::open("/dev/null", O_WRONLY);
            dup2(null_fd, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (pid_ < 0) throw std::runtime_error("fork failed");
    }
    ~DriverProcess() {
        ::close(in_);
        ::close(out_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    // Sends one call and returns its answer line (event lines before it are skipped); empty
    // when the process ended.
    std::string call(const std::string& cmd, const std::string& args_json = "{}") {
        const std::string id = std::to_string(++next_id_);
        std::string line = "{\"id\":" + id + ",\"cmd\":\"" + cmd + "\",\"args\":" + args_json + "}\n";
        for (std::size_t at = 0; at < line.size();) {
            const ssize_t n = ::write(in_, line.data() + at, line.size() - at);
            if (n <= 0) return {};
            at += std::size_t(n);
        }
        const std::string mark = "{\"id\":" + id + ",";
        for (;;) {
            std::string answer = read_line();
            if (answer.empty() || answer.starts_with(mark)) return answer;
        }
    }

    // Peak and current resident memory, in KiB.
    long peak_kib() const { return status_kib("VmHWM:"); }
    long resident_kib() const { return status_kib("VmRSS:"); }
    int pid() const { return pid_; }

private:
    std::string read_line() {
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            char chunk[1 << 16];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, std::size_t(n));
        }
    }
    long status_kib(const std::string& key) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        for (std::string l; std::getline(in, l);)
            if (l.starts_with(key)) return std::stol(l.substr(key.size()));
        return 0;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    long next_id_ = 0;
    std::string buffer_;
};

// Medians and ranges of interleaved repetitions.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

inline Spread spread(const std::vector<double>& v) {
    if (v.empty()) return {};
    return {median(v), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

} // namespace ql::bench

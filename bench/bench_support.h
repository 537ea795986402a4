#pragma once
// What the benchmarks share: the quick switch, the OpenSSH client's options for the loopback
// peers, peak memory, the notes after the table and the main that fails when a benchmark reports
// an error. The application, its main thread and the connect records are the tests' own
// (tests/support, tests/ssh/ssh_test_env.h).
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

namespace ql::bench {

// QL_BENCH_QUICK=1 makes every case small enough for a smoke run.
inline bool quick() { return std::getenv("QL_BENCH_QUICK") != nullptr; }

// The OpenSSH client's options against a test sshd: the key only, no prompts, no known hosts,
// no user configuration. The port, the target and the command follow.
inline std::vector<std::string> openssh_client_options(const std::string& key) {
    return {"-i", key, "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
            "-o", "IdentitiesOnly=yes", "-F", "/dev/null"};
}

// The process's peak resident memory so far, in MiB.
inline double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The console table, then whatever `note` prints for each run that worked (ratios between runs).
// It counts the runs that reported an error (SkipWithError), so that the run can fail.
class NotesReporter : public benchmark::ConsoleReporter {
public:
    using Note = std::function<void(const Run&, std::ostream&)>;
    explicit NotesReporter(Note note = {}) : note_(std::move(note)) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.error_occurred) {
                ++failed_;
                continue;
            }
            if (note_) note_(r, GetOutputStream());
        }
    }
    int failed() const { return failed_; }

private:
    Note note_;
    int failed_ = 0;
};

// Reads the benchmark flags, runs `prepare` (the peers a run needs), then every selected
// benchmark with the notes after the table. Returns the process's exit status: 1 when the peers
// could not be prepared, no benchmark matched, or any run reported an error, else 0.
inline int run_benchmarks(int& argc, char** argv, NotesReporter::Note note = {}, const std::function<void()>& prepare = {}) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (prepare) {
        try {
            prepare();
        } catch (const std::exception& e) {
            std::cerr << "benchmark setup failed: " << e.what() << "\n";
            return 1;
        }
    }
    NotesReporter reporter(std::move(note));
    const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (ran == 0) {
        std::cerr << "no benchmark ran\n";
        return 1;
    }
    if (reporter.failed() > 0) {
        std::cerr << reporter.failed() << " benchmark run(s) reported an error\n";
        return 1;
    }
    return 0;
}

} // namespace ql::bench

#pragma once
// What the benchmarks share: the quick switch, a main thread that runs posted work at once, the
// OpenSSH client's options for the loopback peers, peak memory and the notes after the table.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "command/main_thread.h"

namespace ql::bench {

// QL_BENCH_QUICK=1 makes every case small enough for a smoke run.
inline bool quick() { return std::getenv("QL_BENCH_QUICK") != nullptr; }

class InlineMainThread final : public MainThread {
public:
    void post(std::function<void()> fn) override { fn(); }
};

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

// The console table, then whatever `note` prints for each run (ratios between runs).
class NotesReporter : public benchmark::ConsoleReporter {
public:
    using Note = std::function<void(const Run&, std::ostream&)>;
    explicit NotesReporter(Note note) : note_(std::move(note)) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) note_(r, GetOutputStream());
    }

private:
    Note note_;
};

// Reads the benchmark flags, runs `prepare` (the peers a run needs), then every selected
// benchmark with the notes after the table.
inline void run_benchmarks(int& argc, char** argv, NotesReporter::Note note, const std::function<void()>& prepare = {}) {
    benchmark::Initialize(&argc, argv);
    if (prepare) prepare();
    NotesReporter reporter(std::move(note));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

} // namespace ql::bench

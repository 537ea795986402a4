// Local shell output and keystroke latency.
//  - BM_PtyDirect: a shell's output read straight off the pty master by a thread waiting in
//    poll, no pump: the limit.
//  - BM_ThroughPump: the same output through the session's reader, pump and events into a
//    counting sink. The time ratio to BM_PtyDirect is printed after the table.
//  - BM_KeystrokeRoundTrip: ssh_send of one byte to its echo in "ssh-data"; median and 99th
//    percentile as counters (the pump's 5 ms gathering window is part of it by design).
// QL_BENCH_QUICK=1 shrinks the sizes so that a run only checks that everything works.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <ostream>
#include <poll.h>
#include <unistd.h>

#include "core/base64.h"
#include "core/runtime.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "local/local_session.h"
#include "local/local_shell.h"
#include "platform/pty.h"
#include "session/session_manager.h"
#include "session_bench_app.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using ql::bench::bench_app;
using ql::bench::quick;

std::uint64_t output_bytes() { return quick() ? (16ull << 20) : (1ull << 30); }
int keystrokes() { return quick() ? 50 : 2000; }

ql::SpawnCommand printing_command(std::uint64_t n) {
    ql::SpawnCommand cmd;
    cmd.program = "/bin/sh";
    cmd.args = {"-c", fmt::format("head -c {} /dev/zero", n)};
    for (char** e = environ; *e; ++e) cmd.env.emplace_back(*e);
    cmd.env.emplace_back("TERM=xterm-256color");
    return cmd;
}

void BM_PtyDirect(benchmark::State& state) {
    const auto n = output_bytes();
    for (auto _ : state) {
        auto pty = ql::Pty::open({24, 80});
        auto child = (*pty)->spawn(printing_command(n));
        if (!child) {
            state.SkipWithError(child.error().c_str());
            return;
        }
        const int master = (*pty)->master_fd(); // non-blocking
        std::vector<std::uint8_t> buffer(ql::kPtyReadBlock);
        std::uint64_t total = 0;
        for (;;) {
            const ssize_t got = ::read(master, buffer.data(), buffer.size());
            if (got > 0) {
                total += static_cast<std::uint64_t>(got);
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) {
                pollfd ready{master, POLLIN, 0};
                ::poll(&ready, 1, -1);
                continue;
            }
            break; // EIO: the shell has gone
        }
        child->terminate_and_reap(0ms);
        if (total != n) state.SkipWithError("short output");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_ThroughPump(benchmark::State& state) {
    const auto n = output_bytes();
    auto& b = bench_app();
    for (auto _ : state) {
        b.sink.reset();
        auto pty = ql::Pty::open({24, 80});
        auto child = (*pty)->spawn(printing_command(n));
        if (!child) {
            state.SkipWithError(child.error().c_str());
            return;
        }
        auto reader = (*pty)->clone_reader(child->pidfd());
        auto writer = (*pty)->take_writer();
        auto handle = ql::start_local_session(b.app.context(), b.app.state<ql::SessionManager>(), "bench", std::move(*pty), std::move(*child), std::move(*reader),
                                              std::move(*writer), std::nullopt);
        b.app.state<ql::SessionManager>().insert("bench", std::move(handle));
        b.sink.wait_closed(600s);
        if (b.sink.bytes() != n) state.SkipWithError("short output");
        ql::wait_local_sessions_ended(20s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}


void BM_KeystrokeRoundTrip(benchmark::State& state) {
    auto& b = bench_app();
    // cat in cooked mode: the tty echoes each byte at once, so the path measured is ours.
    auto id = b.call("local_connect", {{"params", {{"shell", "/bin/cat"}}}});
    if (!id) {
        state.SkipWithError(id.error().c_str());
        return;
    }
    const std::string session = id->get<std::string>();
    std::vector<double> micros;
    for (auto _ : state) {
        micros = ql::bench::keystroke_round_trips(b, session, keystrokes());
        if (micros.size() < static_cast<std::size_t>(keystrokes())) state.SkipWithError("no echo");
    }
    if (!b.call("ssh_disconnect", {{"sessionId", session}})) state.SkipWithError("disconnect failed");
    b.sink.wait_closed(10s);
    ql::wait_local_sessions_ended(20s);
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["keystrokes"] = static_cast<double>(micros.size());
}

BENCHMARK(BM_PtyDirect)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughPump)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

// The pump's time as a multiple of the direct read, after the table.
ql::bench::NotesReporter::Note ratio_notes() {
    return [direct = 0.0](const auto& r, std::ostream& out) mutable {
        if (r.benchmark_name().starts_with("BM_PtyDirect")) direct = r.GetAdjustedRealTime();
        if (r.benchmark_name().starts_with("BM_ThroughPump") && direct > 0)
            out << "  through pump / direct pty read time ratio: " << r.GetAdjustedRealTime() / direct << "\n";
    };
}

} // namespace

int main(int argc, char** argv) { return ql::bench::run_benchmarks(argc, argv, ratio_notes()); }

// SSH terminal output and keystrokes against a loopback sshd (the tests' fixture).
//  - BM_OpenSshExec: the OpenSSH client reading `head -c N /dev/zero` from the server into
//    /dev/null (no PTY), the peer figure the issue names.
//  - BM_OpenSshPty: the same with a PTY on the server (`ssh -tt`), like a terminal session.
//  - BM_ThroughPump: a terminal session printing N zero bytes, through the shell channel, the
//    output pump and "ssh-data" events into a counting sink.
//  - BM_ThroughPumpNoPty: the same against a server that refuses terminals (PermitTTY no), so
//    no server PTY bounds it: the figure to hold against BM_OpenSshExec.
//  - BM_KeystrokeRoundTrip: ssh_send of one byte to its echo in "ssh-data" (the pump's 5 ms
//    gathering window is part of it by design); median and 99th percentile as counters.
// Each throughput run also counts the client's CPU time (client_cpu_s: the ssh process, or this
// whole process for the pump), steadier than throughput on a busy machine. The throughput and
// CPU ratios (pump / each OpenSSH run) are printed after the table.
// QL_BENCH_QUICK=1 uses 16 MiB instead of 1 GiB and fewer keystrokes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <condition_variable>
#include <cstdlib>
#include <fmt/format.h>
#include <future>
#include <mutex>

#include "core/base64.h"
#include "core/runtime.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "session/session_manager.h"
#include "session_bench_app.h"
#include "support/sshd_fixture.h"
#include "support/temp_profile.h"

namespace {

using namespace std::chrono_literals;
using ql::bench::bench_app;
using ql::bench::quick;
namespace fs = std::filesystem;

std::uint64_t output_bytes() { return quick() ? (16ull << 20) : (1ull << 30); }
int keystrokes() { return quick() ? 50 : 1000; }

// One sshd, one key and a private profile for the whole run.
ql::test::SshdOptions no_tty_options() {
    ql::test::SshdOptions o;
    o.extra_config = {"PermitTTY no"};
    return o;
}

struct Peer {
    ql::test::TempProfile profile;
    fs::path keys = ql::test::make_temp_dir("bench-keys");
    ql::test::SshdFixture sshd;
    ql::test::SshdFixture no_tty{no_tty_options()};
    fs::path key = ql::test::make_key(keys, "id_ed25519", "ed25519");
    Peer() {
        sshd.authorize(ql::test::read_file(key.string() + ".pub"));
        no_tty.authorize(ql::test::read_file(key.string() + ".pub"));
        for (auto& [k, v] : profile.env()) ::setenv(k.c_str(), v.c_str(), 1);
    }
    ~Peer() { fs::remove_all(keys); }
    ql::Json params(bool tty = true) const {
        const auto& server = tty ? sshd : no_tty;
        return ql::Json{{"host", "127.0.0.1"}, {"port", server.port()}, {"user", server.user()}, {"auth", "key"},
                        {"keyPath", key.string()}};
    }
};

Peer* g_peer = nullptr;
Peer& peer() {
    if (!g_peer) g_peer = new Peer;
    return *g_peer;
}


double cpu_seconds(const rusage& u) {
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

double process_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return cpu_seconds(u);
}

// The OpenSSH client with its output going to /dev/null; true when it exited 0. Adds its CPU
// time to `cpu`.
bool run_openssh(bool tty, std::uint64_t n, double& cpu) {
    Peer& p = peer();
    std::vector<std::string> argv = {"ssh", "-q", "-p", std::to_string(p.sshd.port())};
    std::ranges::copy(ql::bench::openssh_client_options(p.key.string()), std::back_inserter(argv));
    if (tty) argv.push_back("-tt");
    argv.push_back(p.sshd.user() + "@127.0.0.1");
    argv.push_back(fmt::format("head -c {} /dev/zero", n));
    const pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp("ssh", args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    cpu += cpu_seconds(usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void openssh(benchmark::State& state, bool tty) {
    const auto n = output_bytes();
    double cpu = 0;
    for (auto _ : state)
        if (!run_openssh(tty, n, cpu)) state.SkipWithError("ssh failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.counters["client_cpu_s"] = cpu / double(state.iterations());
}
void BM_OpenSshExec(benchmark::State& state) { openssh(state, false); }
void BM_OpenSshPty(benchmark::State& state) { openssh(state, true); }

void through_pump(benchmark::State& state, bool tty) {
    const auto n = output_bytes();
    auto& b = bench_app();
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) {
        b.sink.reset();
        ql::Json p = peer().params(tty);
        p["startup"] = tty ? fmt::format("stty -echo; head -c {} /dev/zero; exit", n)
                           : fmt::format("head -c {} /dev/zero; exit", n);
        auto id = b.call("ssh_connect", {{"params", p}});
        if (!id) {
            state.SkipWithError(id.error().c_str());
            return;
        }
        if (!b.sink.wait_closed(900s)) state.SkipWithError("no end");
        if (b.sink.bytes() < n) state.SkipWithError("short output");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.counters["client_cpu_s"] = (process_cpu_seconds() - cpu_before) / double(state.iterations());
}
void BM_ThroughPump(benchmark::State& state) { through_pump(state, true); }
void BM_ThroughPumpNoPty(benchmark::State& state) { through_pump(state, false); }

void BM_KeystrokeRoundTrip(benchmark::State& state) {
    auto& b = bench_app();
    ql::Json p = peer().params();
    p["startup"] = "stty raw; exec cat"; // the server's tty echoes each byte at once
    auto id = b.call("ssh_connect", {{"params", p}});
    if (!id) {
        state.SkipWithError(id.error().c_str());
        return;
    }
    const std::string session = id->get<std::string>();
    std::this_thread::sleep_for(500ms); // the startup line and its echo go by
    std::vector<double> micros;
    for (auto _ : state) {
        micros = ql::bench::keystroke_round_trips(b, session, keystrokes());
        if (micros.size() < static_cast<std::size_t>(keystrokes())) state.SkipWithError("no echo");
    }
    if (!b.call("ssh_disconnect", {{"sessionId", session}})) state.SkipWithError("disconnect failed");
    b.sink.wait_closed(10s);
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["keystrokes"] = static_cast<double>(micros.size());
}

BENCHMARK(BM_OpenSshExec)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenSshPty)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThroughPump)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThroughPumpNoPty)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeystrokeRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pump's throughput as a fraction of each OpenSSH run, and its CPU time as a multiple of
// the client's, after the table.
ql::bench::NotesReporter::Note ratio_notes() {
    struct Peer {
        double time = 0, cpu = 0;
    };
    return [exec = Peer{}, pty = Peer{}](const auto& r, std::ostream& out) mutable {
        const std::string name = r.benchmark_name();
        auto cpu_of = [&r] {
            auto it = r.counters.find("client_cpu_s");
            return it == r.counters.end() ? 0.0 : double(it->second);
        };
        auto compare = [&](const Peer& peer, std::string_view label) {
            const double ours = r.GetAdjustedRealTime();
            if (peer.time <= 0) return;
            out << "  throughput ratio, " << label << ": " << peer.time / ours;
            if (peer.cpu > 0) out << "  (client CPU, pump / ssh: " << cpu_of() / peer.cpu << ")";
            out << "\n";
        };
        if (name.starts_with("BM_OpenSshExec")) exec = {r.GetAdjustedRealTime(), cpu_of()};
        if (name.starts_with("BM_OpenSshPty")) pty = {r.GetAdjustedRealTime(), cpu_of()};
        if (name.starts_with("BM_ThroughPumpNoPty")) {
            compare(exec, "pump without server PTY / `ssh host cmd`");
        } else if (name.starts_with("BM_ThroughPump")) {
            compare(exec, "pump / `ssh host cmd`");
            compare(pty, "pump / `ssh -tt host cmd`");
        }
    };
}

} // namespace

int main(int argc, char** argv) {
    const int status = ql::bench::run_benchmarks(argc, argv, ratio_notes(), [] { peer(); });
    // The peers stop here; the application and its session threads are left to the exit.
    delete g_peer;
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

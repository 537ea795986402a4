// Connect and sign in to a loopback sshd, directly and through one jump host, beside the OpenSSH
// client doing the same (`ssh -o BatchMode=yes host true`, the jump through -J). Each case runs
// 30 times (3 in quick mode); the medians and their ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/runtime.h"
#include "ssh/connect_chain.h"
#include "ssh/ssh_test_env.h"
#include "support/sshd_fixture.h"
#include "support/temp_profile.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Measures how long a loopback sign-in takes, directly and through one jump host, for the
// in-process connect code and for the ssh program. This struct holds what both sides share: two
// sshd servers, one key that both accept, and a temporary folder. Members initialise in
// declaration order, so dir comes before the key and the lock path made from it. The benchmarks
// time each attempt themselves and file it under a label in samples(), which main reads back by
// the same labels to print medians and ratios.
struct Peers {
    fs::path dir = ql::test::make_temp_dir("bench-ssh");
    ql::test::SshdFixture target, jump;
    fs::path key = ql::test::make_key(dir, "id", "ed25519");
    ql::Runtime runtime{2, 2};
    ql::ProcessLock lock{[d = dir] { return d / "servers.lock"; }};
    ql::ConnectEnvironment env;
    ql::ConnectParams jump_params;

    Peers() {
        const std::string pub = ql::test::read_file(key.string() + ".pub");
        target.authorize(pub);
        jump.authorize(pub);
        env.known_hosts.path = [d = dir] { return d / "known_hosts"; };
        env.known_hosts.lock = &lock;
        env.known_hosts.write = [](const fs::path& p, std::string_view b) -> ql::Result<void> {
            ql::test::write_file(p, std::string(b));
            return {};
        };
        jump_params = ql::test::key_hop(jump, key);
        // Whatever id is asked for, the answer is the one jump host. The lambda keeps this, so the
        // object must stay at its address.
        env.resolve_server = [this](std::string_view) -> ql::Result<ql::ConnectParams> { return jump_params; };
        env.config_folder = dir;
    }
    ~Peers() {
        // The runtime stops before the folder with the key and known_hosts is removed.
        runtime.shutdown();
        fs::remove_all(dir);
    }
    std::vector<std::string> ssh_args(bool via_jump) {
        // The same options as in the list below, joined into one string because ssh hands
        // ProxyCommand to a shell. Nothing is quoted, so the paths must not contain spaces; a
        // change to one copy belongs in the other.
        const std::string common = "-F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=accept-new -o UserKnownHostsFile=" +
                                   (dir / "ssh_known_hosts").string() + " -o IdentitiesOnly=yes -i " + key.string();
        std::vector<std::string> a{"ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new",
                                   "-o", "UserKnownHostsFile=" + (dir / "ssh_known_hosts").string(),
                                   "-o", "IdentitiesOnly=yes", "-i", key.string()};
        // The jump as -J does it, spelled out so the jump's ssh gets the same options.
        if (via_jump)
            a.insert(a.end(), {"-o", "ProxyCommand=ssh " + common + " -W %h:%p -p " + std::to_string(jump.port()) + " " +
                                         jump.user() + "@127.0.0.1"});
        a.insert(a.end(), {"-p", std::to_string(target.port()), target.user() + "@127.0.0.1", "true"});
        return a;
    }
};

// Built on first use, before the caller's timed loop, and never destroyed by static cleanup; main
// deletes it.
Peers& peers() {
    static auto* p = new Peers();
    return *p;
}

// Only the variable's presence counts: even QL_BENCH_QUICK=0 gives 3 runs.
int runs() { return std::getenv("QL_BENCH_QUICK") ? 3 : 30; }

std::map<std::string, std::vector<double>>& samples() {
    static std::map<std::string, std::vector<double>> s;
    return s;
}

// Takes a copy, so sorting leaves the samples in run order. An even count gives the upper middle
// value: 30 samples pick index 15, the 16th smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The library takes seconds; the samples are kept in milliseconds for the printout.
void record(benchmark::State& state, const std::string& name, double seconds) {
    state.SetIterationTime(seconds);
    samples()[name].push_back(seconds * 1000);
}

void BM_Connect(benchmark::State& state, bool via_jump) {
    auto& p = peers();
    auto params = ql::test::key_hop(p.target, p.key);
    if (via_jump) params.jumpServerId = "jump";
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // The coroutine runs on the runtime's threads while get() blocks this one, so the time
        // includes the hand-over both ways. The result outlives t1, which leaves its destruction
        // untimed.
        auto r = asio::co_spawn(p.runtime.io(), ql::connect_with_timeout(params, p.env), asio::use_future).get();
        const auto t1 = Clock::now();
        if (!r) state.SkipWithError(r.error().c_str());
        record(state, via_jump ? "ours via jump" : "ours direct", std::chrono::duration<double>(t1 - t0).count());
    }
}

void BM_OpenSsh(benchmark::State& state, bool via_jump) {
    auto& p = peers();
    const auto args = p.ssh_args(via_jump);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::string out;
        // This time also covers starting the ssh process, running true on the server and exiting.
        const int rc = ql::test::run_program(args, &out);
        const auto t1 = Clock::now();
        if (rc != 0) state.SkipWithError(out.c_str());
        record(state, via_jump ? "ssh via jump" : "ssh direct", std::chrono::duration<double>(t1 - t0).count());
    }
}

} // namespace

int main(int argc, char** argv) {
    for (bool jump : {false, true}) {
        benchmark::RegisterBenchmark(jump ? "connect/ours/via_jump" : "connect/ours/direct", BM_Connect, jump)
            ->Iterations(runs())->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(jump ? "connect/openssh/via_jump" : "connect/openssh/direct", BM_OpenSsh, jump)
            ->Iterations(runs())->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    const int status = ql::bench::run_benchmarks(argc, argv);
    for (auto [ours, theirs] : {std::pair{"ours direct", "ssh direct"}, std::pair{"ours via jump", "ssh via jump"}}) {
        // Ours over theirs, so below 1 means ours is faster: 40 ms against 80 ms prints 0.50. A
        // label with no samples has median 0.
        const double a = median(samples()[ours]), b = median(samples()[theirs]);
        std::printf("%-14s median %7.1f ms | %-13s median %7.1f ms | ratio %.2f\n", ours, a, theirs, b, b > 0 ? a / b : 0);
    }
    delete &peers();
    return status;
}

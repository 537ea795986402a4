// SFTP throughput and request latency against a loopback sshd (the tests' fixture), side by
// side with the OpenSSH sftp client on the same server in the same run:
//  - SmallOps: 200 sequential requests (stats and listings of a small folder);
//  - Get / Put: one large file (1 GiB; 16 MiB with QL_BENCH_QUICK=1) through the transfer code;
//  - GetTree / PutTree: a tree of 2,000 small files (200 quick) through the transfer commands.
// OpenSSH figures have the client's connect time (measured with an empty batch) taken off.
// The ratios (OpenSSH time / ours; above 1 means faster) are printed after the table, and the
// peak resident memory after the large transfers as a counter.
#include <benchmark/benchmark.h>

#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <map>
#include <random>

#include "bench_support.h"
#include "command/args.h"
#include "command/command_context.h"
#include "sftp/sftp_channel.h"
#include "sftp/sftp_manager.h"
#include "sftp/sftp_transfer.h"
#include "sftp/transfer_commands.h"
#include "ssh/ssh_test_env.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ql::bench::quick;
std::uint64_t big_size() { return quick() ? (16ull << 20) : (1ull << 30); }
int tree_files() { return quick() ? 200 : 2000; }

class NullSink final : public ql::EventSink {
public:
    void emit(std::string_view, ql::Json) override {}
};


struct Peer {
    ql::test::SshTestEnv env;
    fs::path keys = ql::test::make_temp_dir("sftp-bench-keys");
    ql::test::SshdFixture sshd;
    fs::path key = ql::test::make_key(keys, "id_ed25519", "ed25519");
    fs::path remote, local;
    ql::ChainConnection chain;
    std::shared_ptr<ql::SftpClient> client;
    NullSink sink;
    ql::test::InlineMainThread main_thread;
    ql::OrderedExecutor ordered = asio::make_strand(env.runtime.io());
    ql::CommandContext ctx{env.runtime, sink, main_thread, ordered};
    ql::SftpManager manager;
    std::string id = "bench";

    Peer() {
        sshd.authorize(ql::test::read_file(key.string() + ".pub"));
        remote = ql::test::make_temp_dir("sftp-bench-remote");
        if (const passwd* pw = ::getpwnam(sshd.user().c_str())) (void)!::chown(remote.c_str(), pw->pw_uid, pw->pw_gid);
        ::chmod(remote.c_str(), 0777);
        local = ql::test::make_temp_dir("sftp-bench-local");
        ::chmod(local.c_str(), 0777);
        auto connected = env.connect(ql::test::key_hop(sshd, key));
        if (!connected) throw std::runtime_error(connected.error());
        chain = std::move(*connected);
        auto opened = env.run(ql::open_sftp_channel(*chain.handle));
        if (!opened) throw std::runtime_error(opened.error());
        client = *opened;
        // The registry entry the tree commands look up; it shares the one connection.
        auto c = std::make_shared<ql::SftpConnection>();
        auto second = env.connect(ql::test::key_hop(sshd, key));
        if (!second) throw std::runtime_error(second.error());
        c->chain = std::move(*second);
        auto client2 = env.run(ql::open_sftp_channel(*c->chain.handle));
        if (!client2) throw std::runtime_error(client2.error());
        c->sftp_session = *client2;
        manager.insert(id, c);
        fill();
    }
    ~Peer() {
        client.reset();
        std::error_code ec;
        fs::remove_all(keys, ec);
        fs::remove_all(remote, ec);
        fs::remove_all(local, ec);
    }

    void fill() {
        // The large file on both sides, the small-ops folder, and the tree to upload.
        std::string block(1 << 20, '\0');
        std::mt19937_64 gen(1);
        for (std::size_t i = 0; i < block.size(); i += 8) {
            const std::uint64_t v = gen();
            std::memcpy(block.data() + i, &v, 8);
        }
        for (const fs::path& p : {remote / "big.bin", local / "big.bin"}) {
            std::ofstream out(p, std::ios::binary);
            for (std::uint64_t n = 0; n < big_size(); n += block.size()) out.write(block.data(), long(block.size()));
        }
        fs::create_directories(remote / "ops");
        for (int i = 0; i < 20; ++i) ql::test::write_file(remote / "ops" / fmt::format("f{}", i), "x");
        for (int i = 0; i < tree_files(); ++i) {
            const fs::path d = remote / "tree" / fmt::format("d{}", i / 100);
            fs::create_directories(d);
            ql::test::write_file(d / fmt::format("f{}.txt", i), std::string(std::size_t(200 + i % 3000), 'a' + char(i % 26)));
        }
        ql::test::run_program({"chown", "-R", sshd.user(), remote.string()});
        ql::test::run_program({"cp", "-r", (remote / "tree").string(), (local / "tree").string()});
    }

    template <class T>
    T run(ql::Task<T> task) {
        return env.run(std::move(task));
    }

    // The OpenSSH client running a batch of commands; true when it exited 0.
    bool openssh(const std::string& batch) {
        const fs::path file = local / "batch";
        ql::test::write_file(file, batch);
        std::vector<std::string> argv = {"sftp", "-q", "-b", file.string(), "-P", std::to_string(sshd.port())};
        std::ranges::copy(ql::bench::openssh_client_options(key.string()), std::back_inserter(argv));
        argv.push_back(sshd.user() + "@127.0.0.1");
        return ql::test::run_program(argv) == 0;
    }
};

Peer* g_peer = nullptr;
Peer& peer() {
    if (!g_peer) g_peer = new Peer;
    return *g_peer;
}

std::string ops_batch() {
    const Peer& p = peer();
    std::string b;
    for (int i = 0; i < 100; ++i) b += fmt::format("ls -l {}\n", (p.remote / "ops" / fmt::format("f{}", i % 20)).string());
    for (int i = 0; i < 100; ++i) b += fmt::format("ls {}\n", (p.remote / "ops").string());
    return b;
}

void openssh_run(benchmark::State& state, const std::function<std::string()>& batch, std::uint64_t bytes) {
    const std::string text = batch();
    for (auto _ : state)
        if (!peer().openssh(text)) state.SkipWithError("sftp failed");
    if (bytes) state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}

void BM_OpenSshConnectOnly(benchmark::State& state) {
    openssh_run(state, [] { return std::string("pwd\n"); }, 0);
}
void BM_OpenSshSmallOps(benchmark::State& state) { openssh_run(state, ops_batch, 0); }
void BM_OursSmallOps(benchmark::State& state) {
    Peer& p = peer();
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            auto a = p.run(p.client->lstat((p.remote / "ops" / fmt::format("f{}", i % 20)).string()));
            if (!a) state.SkipWithError(a.error().c_str());
        }
        for (int i = 0; i < 100; ++i) {
            auto l = p.run(p.client->read_dir((p.remote / "ops").string()));
            if (!l) state.SkipWithError(l.error().c_str());
        }
    }
}

void BM_OpenSshGet(benchmark::State& state) {
    openssh_run(state, [] { return fmt::format("get {} {}\n", (peer().remote / "big.bin").string(), (peer().local / "got.bin").string()); },
                big_size());
}
void BM_OpenSshPut(benchmark::State& state) {
    openssh_run(state, [] { return fmt::format("put {} {}\n", (peer().local / "big.bin").string(), (peer().remote / "put.bin").string()); },
                big_size());
}
void BM_OursGet(benchmark::State& state) {
    Peer& p = peer();
    for (auto _ : state) {
        ql::FileTransfer t{p.sink, p.env.runtime.blocking_pool(), *p.client, p.id, big_size(), 1, 1};
        auto r = p.run(ql::download_file(t, (p.remote / "big.bin").string(), (p.local / "got2.bin").string()));
        if (!r) state.SkipWithError(r.error().c_str());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * big_size()));
    state.counters["peak_rss_mb"] = ql::bench::peak_rss_mib();
}
void BM_OursPut(benchmark::State& state) {
    Peer& p = peer();
    for (auto _ : state) {
        ql::FileTransfer t{p.sink, p.env.runtime.blocking_pool(), *p.client, p.id, big_size(), 1, 1};
        auto r = p.run(ql::upload_file(t, (p.local / "big.bin").string(), (p.remote / "put2.bin").string()));
        if (!r) state.SkipWithError(r.error().c_str());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * big_size()));
    state.counters["peak_rss_mb"] = ql::bench::peak_rss_mib();
}

void BM_OpenSshGetTree(benchmark::State& state) {
    openssh_run(state, [] { return fmt::format("get -r {} {}\n", (peer().remote / "tree").string(), (peer().local / "got-tree").string()); }, 0);
}
void BM_OpenSshPutTree(benchmark::State& state) {
    openssh_run(state, [] {
        return fmt::format("mkdir {}\nput -r {} {}\n", (peer().remote / "put-tree").string(), (peer().local / "tree").string(),
                           (peer().remote / "put-tree").string());
    }, 0);
}
void tree_command(benchmark::State& state, bool up) {
    Peer& p = peer();
    for (auto _ : state) {
        ql::Json args = up ? ql::Json{{"id", p.id}, {"local", (p.local / "tree").string()}, {"remote", (p.remote / "put-tree2").string()}}
                           : ql::Json{{"id", p.id}, {"remote", (p.remote / "tree").string()}, {"local", (p.local / "got-tree2").string()}};
        ql::Args a(up ? "sftp_upload" : "sftp_download", std::move(args));
        auto r = p.run(up ? ql::sftp_upload_command(std::move(a), p.ctx, p.manager)
                          : ql::sftp_download_command(std::move(a), p.ctx, p.manager));
        if (!r) state.SkipWithError(r.error().c_str());
    }
}
void BM_OursGetTree(benchmark::State& state) { tree_command(state, false); }
void BM_OursPutTree(benchmark::State& state) { tree_command(state, true); }

BENCHMARK(BM_OpenSshConnectOnly)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenSshSmallOps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursSmallOps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenSshGet)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursGet)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenSshPut)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursPut)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenSshGetTree)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursGetTree)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenSshPutTree)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursPutTree)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenSSH's time over ours for each pair, after the table.
ql::bench::NotesReporter::Note ratio_notes() {
    return [connect = 0.0, openssh = std::map<std::string, double>()](const auto& r, std::ostream& out) mutable {
        std::string name = r.benchmark_name();
        name = name.substr(0, name.find('/'));
        const double t = r.GetAdjustedRealTime();
        if (name == "BM_OpenSshConnectOnly") connect = t;
        else if (name.starts_with("BM_OpenSsh")) openssh[name.substr(10)] = std::max(0.0, t - connect);
        else if (name.starts_with("BM_Ours")) {
            const std::string what = name.substr(7);
            if (auto it = openssh.find(what); it != openssh.end() && t > 0)
                out << fmt::format("  ratio {} (OpenSSH sftp time / ours, connect excluded): {:.2f}\n", what, it->second / t);
        }
    };
}

} // namespace

int main(int argc, char** argv) {
    const int status = ql::bench::run_benchmarks(argc, argv, ratio_notes(), [] { peer(); });
    delete g_peer;
    return status;
}

// SFTP throughput and request latency against a loopback sshd (the tests' fixture), side by
// side with the OpenSSH sftp client on the same server in the same run:
//  - SmallOps: N = 250 rounds of mkdir, rename, list of a small folder and rmdir (1,000
//    commands, 20 quick; the folder in /dev/shm where there is one) through the driver process, a
//    command at a time (the driver's main thread, the connection's loop thread and back). OpenSSH
//    runs a batch of N rounds and one of 2N: their difference is N rounds, its connect cancelled
//    out. N is five times the goal's 200 commands, so that the spread of OpenSSH's two connects
//    is small beside their difference;
//  - List100k: a folder of exactly 100,000 entries (10,000 quick) listed through the driver
//    (sftp_list, in a driver started for it) against `ls` in OpenSSH (a batch with two listings
//    less one with one); the memory each takes per entry: the process's peak resident memory
//    over its memory without the listing (sftp's own, read at the end of its batch);
//  - Get / Put: one large file (1 GiB; 16 MiB with QL_BENCH_QUICK=1) through the transfer code;
//  - GetTree / PutTree: a tree of 2,000 small files (200 quick) through the transfer commands.
//    These OpenSSH figures have the connect of an empty batch, run in the same repetition,
//    taken off.
// Each pair runs in repetitions that alternate the two sides (9 for SmallOps, 5 for the others;
// 2 quick); the medians, ranges and ratios (OpenSSH time / ours: above 1 means
// faster) are printed after the table.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fstream>
#include <algorithm>
#include <iostream>
#include <iterator>
#include <map>
#include <random>

#include "bench_support.h"
#include "command/args.h"
#include "command/command_context.h"
#include "driver_process.h"
#include "lib/turn_queue.h"
#include "sftp/sftp_channel.h"
#include "sftp/sftp_manager.h"
#include "sftp/sftp_transfer.h"
#include "sftp/transfer_commands.h"
#include "ssh/ssh_test_env.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using ql::bench::quick;
std::uint64_t big_size() { return quick() ? (16ull << 20) : (1ull << 30); }
int tree_files() { return quick() ? 200 : 2000; }
int op_rounds() { return quick() ? 5 : 250; }
int listed_entries() { return quick() ? 10000 : 100000; }
int op_reps() { return quick() ? 2 : 9; }
int reps() { return quick() ? 2 : 5; }

class NullSink final : public ql::EventSink {
public:
    void emit(std::string_view, ql::Json) override {}
};

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Peer {
    ql::test::SshTestEnv env;
    fs::path keys = ql::test::make_temp_dir("sftp-bench-keys");
    ql::test::SshdFixture sshd;
    fs::path key = ql::test::make_key(keys, "id_ed25519", "ed25519");
    fs::path remote, local, profile;
    // The small operations' folder: in memory where the machine has a tmpfs, so that what is timed
    // is the requests' path and not the disk's journal (the same folder for both clients).
    fs::path ops;
    ql::ChainConnection chain;
    std::shared_ptr<ql::SftpClient> client;
    NullSink sink;
    ql::test::InlineMainThread main_thread;
    ql::OrderedExecutor ordered = asio::make_strand(env.runtime.io());
    ql::TurnQueue turns;
    ql::CommandContext ctx{env.runtime, sink, main_thread, ordered, turns};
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
        make_profile();
    }
    ~Peer() {
        client.reset();
        std::error_code ec;
        fs::remove_all(keys, ec);
        fs::remove_all(remote, ec);
        fs::remove_all(local, ec);
        fs::remove_all(profile, ec);
        fs::remove_all(ops, ec);
    }

    void fill() {
        // The large file on both sides, the small-ops folder, the tree to upload and the folder
        // of many entries.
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
        if (fs::is_directory("/dev/shm")) {
            std::string pattern = "/dev/shm/ql-sftp-bench-ops-XXXXXX";
            ops = mkdtemp(pattern.data());
        } else {
            ops = remote / "ops";
        }
        fs::create_directories(ops);
        for (int i = 0; i < 20; ++i) ql::test::write_file(ops / fmt::format("f{}", i), "x");
        for (int i = 0; i < tree_files(); ++i) {
            const fs::path d = remote / "tree" / fmt::format("d{}", i / 100);
            fs::create_directories(d);
            ql::test::write_file(d / fmt::format("f{}.txt", i), std::string(std::size_t(200 + i % 3000), 'a' + char(i % 26)));
        }
        fs::create_directories(remote / "many");
        for (int i = 0; i < listed_entries(); ++i) {
            const int fd = ::open((remote / "many" / fmt::format("entry-{:06}.log", i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
        ql::test::run_program({"chown", "-R", sshd.user(), remote.string(), ops.string()});
        ql::test::run_program({"cp", "-r", (remote / "tree").string(), (local / "tree").string()});
    }

    // A profile whose servers.toml holds the server as "srv", for the driver process.
    void make_profile() {
        profile = ql::test::make_temp_dir("sftp-bench-profile");
        for (const char* d : {"home", "config/Quorlane", "data", "run"}) fs::create_directories(profile / d);
        fs::permissions(profile / "run", fs::perms::owner_all);
        ql::test::write_file(profile / "config" / "Quorlane" / "servers.toml",
                             fmt::format("version = 1\n\n[[servers]]\nid = \"srv\"\nname = \"bench\"\nhost = \"127.0.0.1\"\n"
                                         "port = {}\nuser = \"{}\"\nauth = \"key\"\nkeyRef = '{}'\n",
                                         sshd.port(), sshd.user(), key.string()));
    }
    std::map<std::string, std::string> driver_env() const {
        return {{"HOME", (profile / "home").string()},
                {"XDG_CONFIG_HOME", (profile / "config").string()},
                {"XDG_DATA_HOME", (profile / "data").string()},
                {"XDG_RUNTIME_DIR", (profile / "run").string()},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (profile / "no-bus").string()}};
    }

    template <class T>
    T run(ql::Task<T> task) {
        return env.run(std::move(task));
    }

    // The sftp process's own peak memory at the end of a batch, in KiB: its last command has the
    // local shell read it (the process's rusage would be its ssh child's when that is larger).
    long openssh_own_peak(const std::string& batch) {
        const fs::path out = local / "sftp-peak";
        std::error_code ec;
        fs::remove(out, ec);
        if (openssh(batch + fmt::format("!grep VmHWM /proc/$PPID/status > {}\n", out.string())).status != 0) return -1;
        const std::string line = ql::test::read_file(out);
        const auto digits = line.find_first_of("0123456789");
        return digits == std::string::npos ? -1 : std::stol(line.substr(digits));
    }

    // The OpenSSH client running a batch of commands, its wall time and peak memory.
    ql::bench::ProgramRun openssh(const std::string& batch) {
        const fs::path file = local / "batch";
        ql::test::write_file(file, batch);
        std::vector<std::string> argv = {"sftp", "-q", "-b", file.string(), "-P", std::to_string(sshd.port())};
        std::ranges::copy(ql::bench::openssh_client_options(key.string()), std::back_inserter(argv));
        argv.push_back(sshd.user() + "@127.0.0.1");
        return ql::bench::run_timed(argv);
    }
};

Peer* g_peer = nullptr;
Peer& peer() {
    if (!g_peer) g_peer = new Peer;
    return *g_peer;
}

// Each pair's figures over its repetitions, in seconds (memory in bytes per entry).
struct Pair {
    std::vector<double> openssh, ours;
    std::vector<double> openssh_per_entry, ours_per_entry;
};
std::map<std::string, Pair> g_pairs;

// The driver, signed in to the server over SFTP: the id of its session.
std::string sftp_session_of(ql::bench::DriverProcess& driver) {
    const std::string answer = driver.call("sftp_connect", R"({"serverId":"srv"})");
    const auto at = answer.find("\"id\":\"", answer.find(",\"ok\":"));
    if (at == std::string::npos) return {};
    return answer.substr(at + 6, 36);
}

std::string json_quoted(const fs::path& p) { return ql::json_dump(ql::Json(p.string())); }

// N rounds of mkdir, rename, list and rmdir for the OpenSSH client, names starting at `from`.
std::string op_batch(int from, int rounds) {
    const Peer& p = peer();
    std::string b;
    for (int i = from; i < from + rounds; ++i) {
        b += fmt::format("mkdir {0}/d{1}\nrename {0}/d{1} {0}/e{1}\nls {0}\nrmdir {0}/e{1}\n", p.ops.string(), i);
    }
    return b;
}

bool ok_answer(const std::string& answer) { return answer.find(",\"ok\":") != std::string::npos; }

void BM_SmallOps(benchmark::State& state) {
    Peer& p = peer();
    ql::bench::DriverProcess driver(p.driver_env());
    const std::string id = sftp_session_of(driver);
    if (id.size() != 36) state.SkipWithError("sftp_connect failed");
    Pair& pair = g_pairs["SmallOps"];
    const int n = op_rounds();
    int names = 0;
    const std::string ops = p.ops.string();
    for (auto _ : state) {
        const auto once = p.openssh(op_batch(names, n));
        const auto twice = p.openssh(op_batch(names + n, 2 * n));
        names += 3 * n;
        if (once.status != 0 || twice.status != 0) state.SkipWithError("sftp failed");
        pair.openssh.push_back(twice.seconds - once.seconds);

        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i, ++names) {
            const std::string d = json_quoted(fs::path(ops) / fmt::format("d{}", names));
            const std::string e = json_quoted(fs::path(ops) / fmt::format("e{}", names));
            const std::string sid = "\"id\":\"" + id + "\"";
            if (!ok_answer(driver.call("sftp_mkdir", "{" + sid + ",\"path\":" + d + "}")) ||
                !ok_answer(driver.call("sftp_rename", "{" + sid + ",\"from\":" + d + ",\"to\":" + e + "}")) ||
                !ok_answer(driver.call("sftp_list", "{" + sid + ",\"path\":" + json_quoted(ops) + "}")) ||
                !ok_answer(driver.call("sftp_remove", "{" + sid + ",\"path\":" + e + ",\"isDir\":true}"))) {
                state.SkipWithError("a small operation failed");
                break;
            }
        }
        const double ours = since(t0);
        pair.ours.push_back(ours);
        state.SetIterationTime(ours);
    }
    state.counters["requests"] = 4 * n;
}

void BM_List100k(benchmark::State& state) {
    Peer& p = peer();
    Pair& pair = g_pairs["List100k"];
    const fs::path many = p.remote / "many";
    const double entries = listed_entries();
    for (auto _ : state) {
        const auto one = p.openssh(fmt::format("ls {}\n", many.string()));
        const auto two = p.openssh(fmt::format("ls {0}\nls {0}\n", many.string()));
        const long base_peak = p.openssh_own_peak("pwd\n");
        const long listing_peak = p.openssh_own_peak(fmt::format("ls {}\n", many.string()));
        if (one.status != 0 || two.status != 0 || base_peak < 0 || listing_peak < 0) state.SkipWithError("sftp failed");
        pair.openssh.push_back(two.seconds - one.seconds);
        pair.openssh_per_entry.push_back(double(listing_peak - base_peak) * 1024 / entries);

        // A driver of its own, so that its peak is the listing's.
        ql::bench::DriverProcess driver(p.driver_env());
        const std::string id = sftp_session_of(driver);
        if (id.size() != 36) state.SkipWithError("sftp_connect failed");
        const long before = driver.resident_kib();
        const auto t0 = Clock::now();
        const std::string answer = driver.call("sftp_list", "{\"id\":\"" + id + "\",\"path\":" + json_quoted(many) + "}");
        const double ours = since(t0);
        if (!ok_answer(answer) || std::count(answer.begin(), answer.end(), '{') != listed_entries() + 1)
            state.SkipWithError("sftp_list failed or listed another number of entries");
        pair.ours.push_back(ours);
        pair.ours_per_entry.push_back(double(driver.peak_kib() - before) * 1024 / entries);
        state.SetIterationTime(ours);
    }
    state.counters["entries"] = entries;
}

// One large transfer or tree each way per repetition; OpenSSH less its connect of the same
// repetition.
void transfer_pair(benchmark::State& state, const std::string& name, const std::string& openssh_batch,
                   const std::function<ql::Result<void>()>& ours_run, std::uint64_t bytes, const fs::path& openssh_target = {}) {
    Pair& pair = g_pairs[name];
    for (auto _ : state) {
        // Each run writes its target afresh, as ours does.
        std::error_code ec;
        if (!openssh_target.empty()) fs::remove_all(openssh_target, ec);
        const auto connect = peer().openssh("pwd\n");
        const auto theirs = peer().openssh(openssh_batch);
        if (connect.status != 0 || theirs.status != 0) state.SkipWithError("sftp failed");
        pair.openssh.push_back(std::max(0.0, theirs.seconds - connect.seconds));
        const auto t0 = Clock::now();
        auto r = ours_run();
        const double ours = since(t0);
        if (!r) state.SkipWithError(r.error().c_str());
        pair.ours.push_back(ours);
        state.SetIterationTime(ours);
    }
    if (bytes) state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
    state.counters["peak_rss_mb"] = ql::bench::peak_rss_mib();
}

void BM_Get(benchmark::State& state) {
    Peer& p = peer();
    transfer_pair(state, "Get", fmt::format("get {} {}\n", (p.remote / "big.bin").string(), (p.local / "got.bin").string()),
                  [&]() -> ql::Result<void> {
                      ql::FileTransfer t{p.sink, p.env.runtime.blocking_pool(), *p.client, p.id, big_size(), 1, 1};
                      return p.run(ql::download_file(t, (p.remote / "big.bin").string(), (p.local / "got2.bin").string()));
                  },
                  big_size());
}
void BM_Put(benchmark::State& state) {
    Peer& p = peer();
    transfer_pair(state, "Put", fmt::format("put {} {}\n", (p.local / "big.bin").string(), (p.remote / "put.bin").string()),
                  [&]() -> ql::Result<void> {
                      ql::FileTransfer t{p.sink, p.env.runtime.blocking_pool(), *p.client, p.id, big_size(), 1, 1};
                      return p.run(ql::upload_file(t, (p.local / "big.bin").string(), (p.remote / "put2.bin").string()));
                  },
                  big_size());
}

ql::Result<void> tree_command(bool up, const std::string& target) {
    Peer& p = peer();
    std::error_code ec;
    fs::remove_all(up ? p.remote / target : p.local / target, ec);
    ql::Json args = up ? ql::Json{{"id", p.id}, {"local", (p.local / "tree").string()}, {"remote", (p.remote / target).string()}}
                       : ql::Json{{"id", p.id}, {"remote", (p.remote / "tree").string()}, {"local", (p.local / target).string()}};
    ql::Args a(up ? "sftp_upload" : "sftp_download", std::move(args));
    auto r = p.run(up ? ql::sftp_upload_command(std::move(a), p.ctx, p.manager) : ql::sftp_download_command(std::move(a), p.ctx, p.manager));
    if (!r) return std::unexpected(r.error());
    return {};
}

void BM_GetTree(benchmark::State& state) {
    Peer& p = peer();
    const fs::path got = p.local / "got-tree";
    transfer_pair(state, "GetTree", fmt::format("get -r {} {}\n", (p.remote / "tree").string(), got.string()),
                  [&] { return tree_command(false, "got-tree2"); }, 0, got);
}
void BM_PutTree(benchmark::State& state) {
    Peer& p = peer();
    const fs::path put = p.remote / "put-tree";
    transfer_pair(state, "PutTree", fmt::format("mkdir {0}\nput -r {1} {0}\n", put.string(), (p.local / "tree").string()),
                  [&] { return tree_command(true, "put-tree2"); }, 0, put);
}

BENCHMARK(BM_SmallOps)->Iterations(op_reps())->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_List100k)->Iterations(reps())->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get)->Iterations(reps())->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Put)->Iterations(reps())->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetTree)->Iterations(reps())->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutTree)->Iterations(reps())->UseManualTime()->Unit(benchmark::kMillisecond);

std::string range_text(const ql::bench::Spread& s, double scale, const char* unit) {
    return fmt::format("{:.1f} {} (range {:.1f}–{:.1f})", s.median * scale, unit, s.low * scale, s.high * scale);
}

// OpenSSH's time over ours for each repetition, and the pair's medians and ranges.
void print_pairs(std::ostream& out) {
    out << "\nOpenSSH sftp beside ours, interleaved repetitions (ratio = OpenSSH time / ours; above 1 is faster):\n";
    for (const char* name : {"SmallOps", "List100k", "Get", "Put", "GetTree", "PutTree"}) {
        auto it = g_pairs.find(name);
        if (it == g_pairs.end() || it->second.ours.empty()) continue;
        const Pair& p = it->second;
        std::vector<double> ratios;
        for (std::size_t i = 0; i < p.ours.size() && i < p.openssh.size(); ++i)
            if (p.ours[i] > 0) ratios.push_back(p.openssh[i] / p.ours[i]);
        const auto r = ql::bench::spread(ratios);
        const auto theirs = ql::bench::spread(p.openssh), ours = ql::bench::spread(p.ours);
        out << fmt::format("  {} ({} repetitions): OpenSSH {}, ours {}; ratio of the medians {:.2f}, of each repetition "
                           "median {:.2f} (range {:.2f}–{:.2f})\n",
                           name, p.ours.size(), range_text(theirs, 1e3, "ms"), range_text(ours, 1e3, "ms"),
                           ours.median > 0 ? theirs.median / ours.median : 0.0, r.median, r.low, r.high);
        if (!p.ours_per_entry.empty()) {
            const auto their_bytes = ql::bench::spread(p.openssh_per_entry), our_bytes = ql::bench::spread(p.ours_per_entry);
            out << fmt::format("    memory per entry: OpenSSH {}, ours {}; ours / OpenSSH {:.2f} (goal ≤ 2)\n",
                               range_text(their_bytes, 1, "B"), range_text(our_bytes, 1, "B"),
                               their_bytes.median > 0 ? our_bytes.median / their_bytes.median : 0.0);
        }
    }
    out << "  goals: SmallOps ≥ 1.0; List100k lists whole; the machine may be shared with other work.\n";
}

} // namespace

int main(int argc, char** argv) {
    const int status = ql::bench::run_benchmarks(argc, argv, {}, [] { peer(); });
    print_pairs(std::cout);
    delete g_peer;
    return status;
}

// Ten thousand saved servers (a servers.toml of about 2.5 MB) through the driver process, beside
// the OpenSSH client reading the same hosts from its own configuration in the same run:
//  - LoadConfig: `load_config` answered whole (its reply read back unparsed) against
//    `ssh -G -F <hosts> <last host>`, which reads and matches every host of the file; goal ≤ 3×;
//  - SaveServer: one `save_server` of an entry in the middle (load, change, write, flush) and
//    one `save_server_order`, the configuration commands a user's edit and a drag send.
// Interleaved repetitions (9; 3 with QL_BENCH_QUICK=1), printed as median and range, and the
// driver's and ssh's peak memory. The machine may be shared: the ratio is of one run.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "bench_support.h"
#include "driver_process.h"
#include "records/config.h"

namespace {

namespace fs = std::filesystem;
using ql::bench::quick;

// Profile and print_figures both ask here, so the number printed is the number generated as long
// as the environment stays the same.
int server_count() { return quick() ? 1000 : 10000; }
int repetitions() { return quick() ? 3 : 9; }

// Padded to five digits, so all names have the same length: 42 gives "node-00042".
std::string host_name(int i) { return fmt::format("node-{:05}.eu-west.example.internal", i); }

// The 40 folders are filled evenly: 250 servers each for 10000, 25 each for a quick run.
ql::Config many_servers(int n) {
    ql::Config c;
    for (int f = 0; f < 40; ++f) c.folders.push_back({fmt::format("team {}", f)});
    for (int i = 0; i < n; ++i) {
        ql::Server s;
        s.id = fmt::format("6f1c2d3e-4b5a-4c7d-8e9f-{:012}", i);
        s.name = fmt::format("server-{}", i);
        s.folder = fmt::format("team {}", i % 40);
        s.host = host_name(i);
        s.user = "deploy";
        s.keyRef = "~/.ssh/id_ed25519";
        // Servers 0, 3, 6 and so on get a startup command and the others none, so the file holds
        // entries of both shapes.
        s.startup = i % 3 ? std::optional<std::string>() : std::optional<std::string>("tmux new -A -s main");
        // Ports cycle through 8000 to 8999, so they repeat after a thousand servers.
        s.forwards = {{static_cast<std::uint16_t>(8000 + i % 1000), "localhost", 80}};
        s.tags = {"prod", "eu-west"};
        c.servers.push_back(std::move(s));
    }
    return c;
}

// The same hosts as the OpenSSH client's configuration.
std::string ssh_config_of(const ql::Config& c) {
    // Dereferences keyRef and takes the first forward unchecked, which holds because many_servers
    // sets both on every entry.
    std::string out;
    for (const auto& s : c.servers)
        out += fmt::format("Host {}\n    HostName {}\n    User {}\n    Port {}\n    IdentityFile {}\n    LocalForward {} {}:{}\n\n",
                           s.name, s.host, s.user, s.port, *s.keyRef, s.forwards[0].localPort, s.forwards[0].remoteHost,
                           s.forwards[0].remotePort);
    return out;
}

// The member order matters: ssh_config and env are initialised from root, so root must stay
// declared before them.
struct Profile {
    fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "ql-config-bench-XXXXXX").string();
        return fs::path(mkdtemp(pattern.data()));
    }();
    ql::Config config = many_servers(server_count());
    fs::path ssh_config = root / "ssh_config";
    // Handed to the driver as its environment, not set in this process, so the driver's home,
    // configuration, data and runtime folders all lie under root.
    std::map<std::string, std::string> env{{"HOME", (root / "home").string()},
                                           {"XDG_CONFIG_HOME", (root / "config").string()},
                                           {"XDG_DATA_HOME", (root / "data").string()},
                                           {"XDG_RUNTIME_DIR", (root / "run").string()}};
    Profile() {
        for (const auto& [k, v] : env) fs::create_directories(v);
        // The XDG rules want the runtime folder open to its owner alone; this sets exactly mode
        // 0700.
        fs::permissions(root / "run", fs::perms::owner_all);
        fs::create_directories(root / "config" / "Quorlane");
        std::ofstream(root / "config" / "Quorlane" / "servers.toml") << *ql::config_to_toml_text(config);
        std::ofstream(ssh_config) << ssh_config_of(config);
    }
    ~Profile() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::uintmax_t toml_bytes() const { return fs::file_size(root / "config" / "Quorlane" / "servers.toml"); }
};

// Times are in seconds, one entry per repetition. peer stays empty for the save cases, which have
// no counterpart to run against.
struct Figures {
    std::vector<double> ours, peer;
    long our_peak_kib = 0, peer_peak_kib = 0;
};
// Global because the library calls the benchmark functions, while print_figures reads the results
// after they have all returned.
std::map<std::string, Figures> g_figures;

// Returns the time and hands the outcome back through ok. Whatever work does to check its answer
// is timed as well.
double seconds_of(const std::function<bool()>& work, bool& ok) {
    const auto t0 = std::chrono::steady_clock::now();
    ok = work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_LoadConfig(benchmark::State& state) {
    Profile profile;
    // Declared after the profile, so the driver is stopped before its folders are removed. The
    // constructor returns right after the fork, so the first call also waits for what is left of
    // the start-up; one slow repetition hardly moves the median.
    ql::bench::DriverProcess driver(profile.env);
    Figures& f = g_figures["LoadConfig"];
    const std::string last = profile.config.servers.back().name;
    for (auto _ : state) {
        const auto peer = ql::bench::run_timed({"ssh", "-G", "-F", profile.ssh_config.string(), last});
        // This is the raw wait status, and zero means a normal exit with code 0.
        if (peer.status != 0) state.SkipWithError("ssh -G failed");
        f.peer.push_back(peer.seconds);
        // Each ssh is a new process, so the largest peak is kept across runs; the driver is a
        // single process whose own high-water mark is read once after the loop.
        f.peer_peak_kib = std::max(f.peer_peak_kib, peer.peak_kib);
        bool ok = false;
        std::size_t bytes = 0;
        const double ours = seconds_of([&] {
            const std::string answer = driver.call("load_config");
            bytes = answer.size();
            // An error reply lacks this text, and so does the empty string that call returns when
            // the driver has ended, so both count as failures.
            return answer.find(",\"ok\":{\"version\":") != std::string::npos;
        }, ok);
        if (!ok) state.SkipWithError("load_config failed");
        f.ours.push_back(ours);
        // Only the driver's time is reported to the library. The ssh run in the same iteration
        // goes into the figures alone.
        state.SetIterationTime(ours);
        state.counters["reply_bytes"] = double(bytes);
    }
    f.our_peak_kib = driver.peak_kib();
    state.counters["servers"] = profile.config.servers.size();
    state.counters["toml_bytes"] = double(profile.toml_bytes());
}

void BM_SaveServer(benchmark::State& state) {
    Profile profile;
    ql::bench::DriverProcess driver(profile.env);
    Figures& f = g_figures["SaveServer"];
    // Adding this second entry leaves f valid, since a std::map does not move its elements on
    // insertion.
    Figures& order = g_figures["SaveServerOrder"];
    const std::size_t middle = profile.config.servers.size() / 2;
    std::string server;
    ql::serialize_server(profile.config.servers[middle], server);
    std::string ids;
    // Builds the JSON list from the back, with a comma before each id but the first: servers a, b,
    // c give "c","b","a". It is made once, outside the timing.
    for (auto it = profile.config.servers.rbegin(); it != profile.config.servers.rend(); ++it)
        ids += (ids.empty() ? "\"" : ",\"") + it->id + "\"";
    for (auto _ : state) {
        bool ok = false;
        const double saved = seconds_of([&] {
            return driver.call("save_server", "{\"server\":" + server + "}").find(",\"ok\":") != std::string::npos;
        }, ok);
        if (!ok) state.SkipWithError("save_server failed");
        f.ours.push_back(saved);
        const double ordered = seconds_of([&] {
            return driver.call("save_server_order", "{\"ids\":[" + ids + "]}").find(",\"ok\":null") != std::string::npos;
        }, ok);
        if (!ok) state.SkipWithError("save_server_order failed");
        order.ours.push_back(ordered);
        // The library's table shows the single save only; the reorder time appears just in the
        // printed figures.
        state.SetIterationTime(saved);
    }
    f.our_peak_kib = driver.peak_kib();
}

// One iteration is one repetition. The count is read while statics are initialised, so
// QL_BENCH_QUICK must be set before the program starts.
BENCHMARK(BM_LoadConfig)->Iterations(repetitions())->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveServer)->Iterations(repetitions())->Unit(benchmark::kMillisecond)->UseManualTime();

std::string ms(const ql::bench::Spread& s) {
    return fmt::format("{:.1f} ms (range {:.1f}–{:.1f})", s.median * 1e3, s.low * 1e3, s.high * 1e3);
}

// Uses find so that a case left out by the benchmark filter, or one without any timings, prints
// nothing.
void print_figures(std::ostream& out) {
    out << fmt::format("\n{} servers, {} interleaved repetitions each:\n", server_count(), repetitions());
    if (auto it = g_figures.find("LoadConfig"); it != g_figures.end() && !it->second.ours.empty()) {
        const auto& f = it->second;
        const auto ours = ql::bench::spread(f.ours), peer = ql::bench::spread(f.peer);
        std::vector<double> ratios;
        // Each ratio pairs two runs of the same iteration, so a busy moment on the machine tends
        // to weigh on both: 0.30 s against 0.15 s gives 2. The median is taken over these ratios
        // and is not the ratio of the two medians.
        for (std::size_t i = 0; i < f.ours.size() && i < f.peer.size(); ++i) ratios.push_back(f.ours[i] / f.peer[i]);
        const auto r = ql::bench::spread(ratios);
        out << fmt::format("  load_config through the driver: {}, peak {:.0f} MiB\n", ms(ours), f.our_peak_kib / 1024.0);
        out << fmt::format("  ssh -G over the same hosts:     {}, peak {:.0f} MiB\n", ms(peer), f.peer_peak_kib / 1024.0);
        out << fmt::format("  ratio load_config / ssh -G: median {:.2f} (range {:.2f}–{:.2f}); goal ≤ 3\n", r.median, r.low,
                           r.high);
    }
    if (auto it = g_figures.find("SaveServer"); it != g_figures.end() && !it->second.ours.empty()) {
        out << fmt::format("  save_server (one entry, the whole file rewritten and flushed): {}, driver peak {:.0f} MiB\n",
                           ms(ql::bench::spread(it->second.ours)), it->second.our_peak_kib / 1024.0);
        out << fmt::format("  save_server_order (every id, reversed):                        {}\n",
                           ms(ql::bench::spread(g_figures["SaveServerOrder"].ours)));
    }
}

} // namespace

int main(int argc, char** argv) {
    // The status is kept until the figures are printed, so they appear even when a run failed.
    const int status = ql::bench::run_benchmarks(argc, argv);
    print_figures(std::cout);
    return status;
}

// The configuration store's round trip: every command loads servers.toml whole and every change
// writes it whole (flushed to disk), so these bound the cost of one configuration command.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdlib.h>

#include "bench_support.h"
#include "store/config_file.h"

namespace {

// Points the configuration store at a fresh folder for the length of one benchmark. The variable
// stays set after the folder is gone, so each case makes its own TempConfig before it loads or
// saves.
struct TempConfig {
    TempConfig() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ql-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    }
    ~TempConfig() { std::filesystem::remove_all(root); }
    std::filesystem::path root;
};

ql::Config config_with(int servers) {
    ql::Config c = ql::default_config();
    for (int i = 0; i < servers; ++i) {
        ql::Server s;
        s.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
        s.name = "server " + std::to_string(i);
        // Splits i over the last two parts so that neither exceeds 255: i = 300 gives 1 and 44.
        s.host = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        s.user = "deploy";
        s.keyRef = "~/.ssh/id_ed25519";
        s.tags = {"prod", "web"};
        s.forwards = {{8080, "localhost", 80}};
        c.servers.push_back(s);
    }
    return c;
}

void BM_LoadConfig(benchmark::State& state) {
    TempConfig temp;
    // The file must exist before the loop, which then loads this same file each time.
    if (!ql::save_config_file(config_with(static_cast<int>(state.range(0))))) state.SkipWithError("save failed");
    for (auto _ : state) {
        auto c = ql::load_config_file();
        if (!c) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(c);
    }
}
// The arguments are server counts, which the function reads as state.range(0).
BENCHMARK(BM_LoadConfig)->Arg(10)->Arg(500);

void BM_SaveConfig(benchmark::State& state) {
    TempConfig temp;
    // Built once before the loop, so only the save itself is timed.
    const ql::Config c = config_with(static_cast<int>(state.range(0)));
    for (auto _ : state)
        if (!ql::save_config_file(c)) state.SkipWithError("save failed");
}
BENCHMARK(BM_SaveConfig)->Arg(10)->Arg(500);

} // namespace

int main(int argc, char** argv) { return ql::bench::run_benchmarks(argc, argv); }

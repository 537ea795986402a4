// Load and save of a servers.toml holding 2,000 servers, each with forwards and tags: the work of
// every configuration command, which reads and rewrites the whole file.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "records/config.h"

namespace {

// Builds the same data on every call, with no randomness, so the save and load benchmarks work on
// equal content.
ql::Config large_config() {
    ql::Config c;
    c.settings.keybinds = {{"newTab", "Ctrl+T"}, {"closeTab", "Ctrl+W"}, {"palette", "Ctrl+Shift+P"}};
    for (int f = 0; f < 20; ++f) c.folders.push_back({"folder " + std::to_string(f)});
    for (int i = 0; i < 2000; ++i) {
        ql::Server s;
        // The sum keeps the last group at 12 digits and each id distinct: i = 1999 gives
        // 100000001999.
        s.id = "6f1c2d3e-4b5a-4c7d-8e9f-" + std::to_string(100000000000 + i);
        s.name = "server-" + std::to_string(i);
        // Must match the names pushed above; i % 20 puts 100 servers in each folder.
        s.folder = "folder " + std::to_string(i % 20);
        s.host = "host" + std::to_string(i) + ".example.internal";
        s.user = "deploy";
        // TOML basic strings treat a backslash as an escape, so this path makes the quoting do
        // some work.
        s.keyRef = "C:\\Users\\me\\.ssh\\id_ed25519";
        s.startup = "tmux new -A -s main";
        // The first port runs from 8000 to 8999 and then repeats, so servers 0 and 1000 share
        // 8000. The cast is needed because braces refuse to narrow an int.
        s.forwards = {{static_cast<std::uint16_t>(8000 + i % 1000), "localhost", 80}, {5432, "db.internal", 5432}};
        s.tags = {"prod", "eu-west", "agent"};
        c.servers.push_back(std::move(s));
    }
    for (int i = 0; i < 50; ++i) c.snippets.push_back({"", "snippet " + std::to_string(i), "git status\ngit log -1", true});
    return c;
}

void BM_SaveServersToml(benchmark::State& state) {
    const ql::Config config = large_config();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = ql::config_to_toml_text(config);
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    // Uses the last pass's size for every iteration, which fits because config is const.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SaveServersToml)->Unit(benchmark::kMillisecond);

void BM_LoadServersToml(benchmark::State& state) {
    // Made once before the loop, so the time covers parsing alone.
    const std::string text = *ql::config_to_toml_text(large_config());
    for (auto _ : state) {
        auto config = ql::config_from_toml_text(text);
        // Reports a failed parse as an error, so that it does not pass for a fast load.
        if (!config) state.SkipWithError(config.error().c_str());
        benchmark::DoNotOptimize(config);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadServersToml)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return ql::bench::run_benchmarks(argc, argv); }

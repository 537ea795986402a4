// The local usage scan over a generated corpus of realistic agent logs (about 300 MB in dozens
// of files, lines from a few hundred bytes to tens of kilobytes, streamed copies of responses):
// a cold scan into an empty cache, a warm scan with nothing appended, and a warm scan after one
// appended line. Peak resident memory is printed as a counter.
//
//   usage_scan_bench [benchmark flags]          runs the benchmarks (QL_BENCH_QUICK=1: ~6 MB)
//   usage_scan_bench --generate DIR [MB]        writes a corpus as DIR/.claude/projects
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <random>
#include <string>

#include "bench_support.h"
#include "usage/usage_cache.h"

namespace {

namespace fs = std::filesystem;

std::string stamp(std::int64_t seconds, int millis) {
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return fmt::format("{}.{:03}Z", text, millis);
}

// Text shaped like code and prose, with the escapes a JSON string of it needs.
std::string filler(std::mt19937_64& rng, std::size_t bytes) {
    static constexpr std::string_view words[] = {
        "const",  "auto",  "return", "if (x == nullptr)", "\\n", "\\\"quoted\\\"", "\\t", "function", "résumé",
        "データ", "{",     "}",      "std::vector<int>",  "//",  "the",             "of", "path/to/file.cpp",
        "error:", "\\u001b[0m", "fix", "test",           "=>",  "await",           "λ",  "0x7f",
    };
    std::string out;
    out.reserve(bytes + 32);
    while (out.size() < bytes) {
        out += words[rng() % std::size(words)];
        out.push_back(' ');
    }
    return out;
}

std::string assistant_line(std::mt19937_64& rng, std::int64_t t, const std::string& id, const std::string& rid,
                           const char* model, std::uint64_t output, std::size_t text_bytes) {
    return fmt::format(
        R"({{"parentUuid":"p-{}","isSidechain":false,"userType":"external","cwd":"/home/dev/project","sessionId":"s-1","version":"1.0.0","message":{{"id":"{}","type":"message","role":"assistant","model":"{}","content":[{{"type":"text","text":"{}"}}],"stop_reason":null,"usage":{{"input_tokens":{},"cache_creation_input_tokens":{},"cache_read_input_tokens":{},"output_tokens":{},"service_tier":"standard"}}}},"requestId":"{}","type":"assistant","uuid":"u-{}","timestamp":"{}"}})",
        rng() % 100000, id, model, filler(rng, text_bytes), 3 + rng() % 50, rng() % 20000, rng() % 200000, output, rid,
        rng(), stamp(t, static_cast<int>(rng() % 1000)));
}

std::string user_line(std::mt19937_64& rng, std::int64_t t, std::size_t text_bytes) {
    return fmt::format(
        R"({{"parentUuid":"p-{}","isSidechain":false,"userType":"external","cwd":"/home/dev/project","sessionId":"s-1","type":"user","message":{{"role":"user","content":[{{"tool_use_id":"toolu_{}","type":"tool_result","content":"{}"}}]}},"uuid":"u-{}","timestamp":"{}"}})",
        rng() % 100000, rng(), filler(rng, text_bytes), rng(), stamp(t, static_cast<int>(rng() % 1000)));
}

// Writes about `megabytes` of logs under root/.claude/projects; returns the bytes written.
std::uint64_t generate(const fs::path& root, std::uint64_t megabytes) {
    std::mt19937_64 rng(42);
    const std::int64_t now = static_cast<std::int64_t>(time(nullptr));
    const std::uint64_t target = megabytes << 20;
    const int files = megabytes >= 48 ? 48 : 6;
    const std::uint64_t per_file = target / static_cast<std::uint64_t>(files);
    static constexpr const char* models[] = {"claude-sonnet-4-20250514", "claude-opus-4-1-20250805", "claude-3-5-haiku-20241022"};
    std::uint64_t written = 0;
    for (int f = 0; f < files; ++f) {
        const fs::path dir = root / ".claude" / "projects" / fmt::format("-home-dev-project-{}", f % 12);
        fs::create_directories(dir);
        std::FILE* out = std::fopen((dir / fmt::format("session-{}.jsonl", f)).c_str(), "wb");
        std::uint64_t bytes = 0;
        std::int64_t t = now - 23 * 3600 + f * 60;
        while (bytes < per_file) {
            std::string chunk;
            const auto size_class = rng() % 10;
            const std::size_t text = size_class < 6 ? 200 + rng() % 1500 : size_class < 9 ? 2000 + rng() % 8000 : 10000 + rng() % 30000;
            if (rng() % 3 == 0) {
                chunk = user_line(rng, t, text) + "\n";
            } else {
                // A streamed response: two or three copies, the output count growing.
                const std::string id = fmt::format("msg_{:016x}", rng());
                const std::string rid = fmt::format("req_{:016x}", rng());
                const char* model = models[rng() % 3];
                const int copies = 2 + static_cast<int>(rng() % 2);
                for (int c = 1; c <= copies; ++c)
                    chunk += assistant_line(rng, t, id, rid, model, 10 + 200 * static_cast<std::uint64_t>(c), text / copies) + "\n";
            }
            std::fwrite(chunk.data(), 1, chunk.size(), out);
            bytes += chunk.size();
            t += 1 + static_cast<std::int64_t>(rng() % 20);
        }
        std::fclose(out);
        written += bytes;
    }
    return written;
}

struct Corpus {
    fs::path root;
    std::uint64_t bytes = 0;
    Corpus() {
        std::uint64_t mb = std::getenv("QL_BENCH_QUICK") ? 6 : 300;
        if (const char* env = std::getenv("QL_USAGE_CORPUS_MB")) mb = std::strtoull(env, nullptr, 10);
        char pattern[] = "/tmp/ql-usage-bench-XXXXXX";
        root = mkdtemp(pattern);
        bytes = generate(root, mb);
    }
    ~Corpus() { fs::remove_all(root); }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

void BM_UsageColdScan(benchmark::State& state) {
    Corpus& c = corpus();
    std::uint64_t messages = 0;
    for (auto _ : state) {
        ql::UsageCache cache;
        auto totals = ql::usage_today_scan(cache, c.root);
        if (!totals) state.SkipWithError(totals.error().c_str());
        messages = totals ? totals->messages : 0;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
    state.counters["corpus_MB"] = static_cast<double>(c.bytes) / 1e6;
    state.counters["messages"] = static_cast<double>(messages);
    state.counters["peak_rss_MiB"] = ql::bench::peak_rss_mib();
}

void BM_UsageWarmScan(benchmark::State& state) {
    Corpus& c = corpus();
    ql::UsageCache cache;
    (void)ql::usage_today_scan(cache, c.root);
    for (auto _ : state) benchmark::DoNotOptimize(ql::usage_today_scan(cache, c.root));
    state.counters["peak_rss_MiB"] = ql::bench::peak_rss_mib();
}

void BM_UsageWarmScanAfterAppend(benchmark::State& state) {
    Corpus& c = corpus();
    ql::UsageCache cache;
    (void)ql::usage_today_scan(cache, c.root);
    std::mt19937_64 rng(7);
    const fs::path file = c.root / ".claude" / "projects" / "-home-dev-project-0" / "session-0.jsonl";
    for (auto _ : state) {
        state.PauseTiming();
        const std::string line = assistant_line(rng, time(nullptr), fmt::format("msg_{:x}", rng()), "req", "claude-sonnet-4", 42, 800) + "\n";
        std::FILE* out = std::fopen(file.c_str(), "ab");
        std::fwrite(line.data(), 1, line.size(), out);
        std::fclose(out);
        state.ResumeTiming();
        benchmark::DoNotOptimize(ql::usage_today_scan(cache, c.root));
    }
}

BENCHMARK(BM_UsageColdScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UsageWarmScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UsageWarmScanAfterAppend)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--generate") == 0) {
        const std::uint64_t mb = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 300;
        std::printf("%llu\n", static_cast<unsigned long long>(generate(argv[2], mb)));
        return 0;
    }
    return ql::bench::run_benchmarks(argc, argv);
}

// Base64 throughput on 64 KiB blocks (every terminal output chunk and keystroke crosses it),
// beside a plain memcpy of the same bytes, and the whole text of one "ssh-data" event of such a
// block as the desktop sends it (payload and JSON text); the ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "bench_support.h"
#include "core/base64.h"
#include "core/json.h"
#include "session/session_events.h"

namespace {

constexpr std::size_t kBlock = 64 * 1024;

std::vector<std::uint8_t> random_block() {
    std::vector<std::uint8_t> b(kBlock);
    std::mt19937 rng(1);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

void BM_Memcpy(benchmark::State& state) {
    auto src = random_block();
    std::vector<std::uint8_t> dst(kBlock);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBlock);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

void BM_Encode(benchmark::State& state) {
    auto src = random_block();
    std::string out;
    for (auto _ : state) {
        out.clear();
        ql::base64_encode_append(src, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

void BM_Decode(benchmark::State& state) {
    const std::string text = ql::base64_encode(random_block());
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        out.clear();
        auto r = ql::base64_decode_append(text, out);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

void BM_EventText(benchmark::State& state) {
    auto src = random_block();
    for (auto _ : state) {
        std::string text = ql::json_dump(ql::Json::array({"ssh-data", ql::ssh_data_payload("0f8fad5b-d9cb-469f-a165-70867728950e", src)}));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Encode);
BENCHMARK(BM_Decode);
BENCHMARK(BM_EventText);

// Each case's time as a multiple of memcpy's, after the table.
ql::bench::NotesReporter::Note ratio_notes() {
    return [memcpy_time = 0.0](const auto& r, std::ostream& out) mutable {
        const double per_iter = r.GetAdjustedRealTime();
        if (r.benchmark_name() == "BM_Memcpy") memcpy_time = per_iter;
        else if (memcpy_time > 0) out << "  " << r.benchmark_name() << " / memcpy time ratio: " << per_iter / memcpy_time << "\n";
    };
}

} // namespace

int main(int argc, char** argv) { return ql::bench::run_benchmarks(argc, argv, ratio_notes()); }

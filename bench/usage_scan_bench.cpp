// The local usage scan over a generated corpus of realistic agent logs (about 300 MB in dozens
// of files, lines from a few hundred bytes to tens of kilobytes, streamed copies of responses):
// a cold scan into an empty cache, a warm scan with nothing appended, and a warm scan after one
// appended line. Peak resident memory is printed as a counter. Then the corpus's lines, held in
// memory, through the usage line reader and through the same reading written on JsonTextReader
// (the general JSON reader), both in each run: the medians, ranges and ratios are printed at the
// end, and the run fails when the two counted differently.
//
//   usage_scan_bench [benchmark flags]          runs the benchmarks (QL_BENCH_QUICK=1: ~6 MB)
//   usage_scan_bench --generate DIR [MB]        writes a corpus as DIR/.claude/projects
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/json_text_reader.h"
#include "usage/usage_cache.h"
#include "usage/usage_line.h"

namespace {

namespace fs = std::filesystem;

// Builds an RFC 3339 UTC time with milliseconds padded to three digits: 7 ms becomes ".007Z".
// gmtime_r gives UTC parts, which the literal Z requires.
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
    // The pieces are already escaped, since assistant_line and user_line paste them unchanged into
    // a JSON string. A bare quote, backslash or control character added here would make those
    // lines invalid JSON.
    static constexpr std::string_view words[] = {
        "const",  "auto",  "return", "if (x == nullptr)", "\\n", "\\\"quoted\\\"", "\\t", "function", "résumé",
        "データ", "{",     "}",      "std::vector<int>",  "//",  "the",             "of", "path/to/file.cpp",
        "error:", "\\u001b[0m", "fix", "test",           "=>",  "await",           "λ",  "0x7f",
    };
    std::string out;
    // The loop can pass the asked length by at most one piece and its space, fewer than 32 bytes,
    // so the string does not reallocate.
    out.reserve(bytes + 32);
    // Whole pieces are added, so the result may be a little longer than asked but is never cut
    // inside an escape or a multi-byte character.
    while (out.size() < bytes) {
        out += words[rng() % std::size(words)];
        out.push_back(' ');
    }
    return out;
}

// The id, request id and model come from the caller so that copies of one response can share them;
// the text and the input and cache counts are drawn anew for each copy. Doubled braces in the
// format stand for single ones.
std::string assistant_line(std::mt19937_64& rng, std::int64_t t, const std::string& id, const std::string& rid,
                           const char* model, std::uint64_t output, std::size_t text_bytes) {
    return fmt::format(
        R"({{"parentUuid":"p-{}","isSidechain":false,"userType":"external","cwd":"/home/dev/project","sessionId":"s-1","version":"1.0.0","message":{{"id":"{}","type":"message","role":"assistant","model":"{}","content":[{{"type":"text","text":"{}"}}],"stop_reason":null,"usage":{{"input_tokens":{},"cache_creation_input_tokens":{},"cache_read_input_tokens":{},"output_tokens":{},"service_tier":"standard"}}}},"requestId":"{}","type":"assistant","uuid":"u-{}","timestamp":"{}"}})",
        rng() % 100000, id, model, filler(rng, text_bytes), 3 + rng() % 50, rng() % 20000, rng() % 200000, output, rid,
        rng(), stamp(t, static_cast<int>(rng() % 1000)));
}

// The message is an object without usage, so TextReaderLines::read walks the whole line and then
// refuses it: these lines cost time but add nothing to the tally.
std::string user_line(std::mt19937_64& rng, std::int64_t t, std::size_t text_bytes) {
    return fmt::format(
        R"({{"parentUuid":"p-{}","isSidechain":false,"userType":"external","cwd":"/home/dev/project","sessionId":"s-1","type":"user","message":{{"role":"user","content":[{{"tool_use_id":"toolu_{}","type":"tool_result","content":"{}"}}]}},"uuid":"u-{}","timestamp":"{}"}})",
        rng() % 100000, rng(), filler(rng, text_bytes), rng(), stamp(t, static_cast<int>(rng() % 1000)));
}

// Writes about `megabytes` of logs under root/.claude/projects; returns the bytes written.
std::uint64_t generate(const fs::path& root, std::uint64_t megabytes) {
    // The fixed seed makes one build draw the same sizes and ids on each run; the timestamps move
    // with the clock.
    std::mt19937_64 rng(42);
    const std::int64_t now = static_cast<std::int64_t>(time(nullptr));
    // Megabytes here are 2^20 bytes: 6 gives 6291456, split over 6 files of 1048576 each. A file
    // stops after the chunk that reaches its share, so the total runs slightly over.
    const std::uint64_t target = megabytes << 20;
    const int files = megabytes >= 48 ? 48 : 6;
    const std::uint64_t per_file = target / static_cast<std::uint64_t>(files);
    static constexpr const char* models[] = {"claude-sonnet-4-20250514", "claude-opus-4-1-20250805", "claude-3-5-haiku-20241022"};
    std::uint64_t written = 0;
    for (int f = 0; f < files; ++f) {
        // With 48 files the remainder spreads them over 12 directories, four in each.
        // BM_UsageWarmScanAfterAppend spells out the path for f = 0, so the naming must change in
        // both places.
        const fs::path dir = root / ".claude" / "projects" / fmt::format("-home-dev-project-{}", f % 12);
        fs::create_directories(dir);
        std::FILE* out = std::fopen((dir / fmt::format("session-{}.jsonl", f)).c_str(), "wb");
        std::uint64_t bytes = 0;
        // Each file starts 23 hours back, one minute later than the file before it.
        std::int64_t t = now - 23 * 3600 + f * 60;
        while (bytes < per_file) {
            std::string chunk;
            const auto size_class = rng() % 10;
            // Six in ten texts are 200 to 1699 bytes, three in ten 2000 to 9999, and one in ten
            // 10000 to 39999.
            const std::size_t text = size_class < 6 ? 200 + rng() % 1500 : size_class < 9 ? 2000 + rng() % 8000 : 10000 + rng() % 30000;
            if (rng() % 3 == 0) {
                chunk = user_line(rng, t, text) + "\n";
            } else {
                // A streamed response: two or three copies, the output count growing.
                const std::string id = fmt::format("msg_{:016x}", rng());
                const std::string rid = fmt::format("req_{:016x}", rng());
                const char* model = models[rng() % 3];
                const int copies = 2 + static_cast<int>(rng() % 2);
                // Outputs go 210, 410 and, with a third copy, 610, under one id and request id.
                // The text is divided among the copies: 3000 bytes over two copies gives 1500 in
                // each.
                for (int c = 1; c <= copies; ++c)
                    chunk += assistant_line(rng, t, id, rid, model, 10 + 200 * static_cast<std::uint64_t>(c), text / copies) + "\n";
            }
            std::fwrite(chunk.data(), 1, chunk.size(), out);
            bytes += chunk.size();
            // Time advances per chunk, not per line, so the copies of one response share their
            // second and differ only in milliseconds.
            t += 1 + static_cast<std::int64_t>(rng() % 20);
        }
        std::fclose(out);
        written += bytes;
    }
    return written;
}

// Owns the temporary directory: the constructor creates and fills it, the destructor deletes it
// with everything the benchmarks appended.
struct Corpus {
    fs::path root;
    std::uint64_t bytes = 0;
    Corpus() {
        // QL_BENCH_QUICK only has to be set, its value is not read; QL_USAGE_CORPUS_MB overrides
        // either default.
        std::uint64_t mb = std::getenv("QL_BENCH_QUICK") ? 6 : 300;
        if (const char* env = std::getenv("QL_USAGE_CORPUS_MB")) mb = std::strtoull(env, nullptr, 10);
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/ql-usage-bench-XXXXXX";
        root = mkdtemp(pattern);
        bytes = generate(root, mb);
    }
    ~Corpus() { fs::remove_all(root); }
};

// Built on first use and shared by the benchmarks, so --generate never creates it. Lines appended
// by one benchmark stay for those that run later.
Corpus& corpus() {
    static Corpus c;
    return c;
}

void BM_UsageColdScan(benchmark::State& state) {
    Corpus& c = corpus();
    std::uint64_t messages = 0;
    for (auto _ : state) {
        // A new cache per iteration is what makes the scan cold; its construction and destruction
        // are timed too. Nothing here drops the operating system's file cache.
        ql::UsageCache cache;
        auto totals = ql::usage_today_scan(cache, c.root);
        // SkipWithError does not leave the loop body, so the next line still has to handle a
        // failed result.
        if (!totals) state.SkipWithError(totals.error().c_str());
        messages = totals ? totals->messages : 0;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
    // Decimal megabytes, unlike the size asked for: 300 shows as about 314.6.
    state.counters["corpus_MB"] = static_cast<double>(c.bytes) / 1e6;
    state.counters["messages"] = static_cast<double>(messages);
    state.counters["peak_rss_MiB"] = ql::bench::peak_rss_mib();
}

void BM_UsageWarmScan(benchmark::State& state) {
    Corpus& c = corpus();
    // This one cache outlives the loop. The untimed scan below fills it, so the timed ones find
    // files that have not changed since.
    ql::UsageCache cache;
    (void)ql::usage_today_scan(cache, c.root);
    for (auto _ : state) benchmark::DoNotOptimize(ql::usage_today_scan(cache, c.root));
    state.counters["peak_rss_MiB"] = ql::bench::peak_rss_mib();
}

// Each iteration grows one known file by a line and scans again with the cache of the previous
// scan, so the timed part is a rescan after a small change.
void BM_UsageWarmScanAfterAppend(benchmark::State& state) {
    Corpus& c = corpus();
    ql::UsageCache cache;
    (void)ql::usage_today_scan(cache, c.root);
    std::mt19937_64 rng(7);
    // Must name a file that generate wrote: append mode would create a missing one, and the scan
    // would then meet a new file rather than a grown one.
    const fs::path file = c.root / ".claude" / "projects" / "-home-dev-project-0" / "session-0.jsonl";
    for (auto _ : state) {
        // Building and writing the line stay outside the timing. The file is closed before the
        // clock resumes, so the buffered line has reached it when the scan starts.
        state.PauseTiming();
        const std::string line = assistant_line(rng, time(nullptr), fmt::format("msg_{:x}", rng()), "req", "claude-sonnet-4", 42, 800) + "\n";
        std::FILE* out = std::fopen(file.c_str(), "ab");
        std::fwrite(line.data(), 1, line.size(), out);
        std::fclose(out);
        state.ResumeTiming();
        benchmark::DoNotOptimize(ql::usage_today_scan(cache, c.root));
    }
}

// The usage line reader's contract written on JsonTextReader: the peer of the line scan.
class TextReaderLines {
public:
    // The counts of a counted line, as UsageLineReader reads them; false for a line it refuses.
    bool read(std::string_view line, ql::UsageCounts& out) {
        ql::JsonTextReader r(line);
        bool has_timestamp = false, has_message = false, message_is_object = false;
        // Both sets are collected while walking the line, because "message" may come before or
        // after the top-level fields; which one counts is settled at the end.
        Message self, message;
        // The whole object is read even once the usage is known, so a line that is malformed
        // further on is refused.
        const bool ok = r.peek() == '{' && members(r, [&](std::string_view key) {
            // With a repeated timestamp the last one decides: a later null clears both the text
            // and the flag.
            if (key == "timestamp") return text_or_clear(r, timestamp_, &has_timestamp);
            if (key == "requestId") return text_or_clear(r, request_id_);
            if (key != "message") return member(r, key, self);
            has_message = true;
            // A repeated "message" replaces the earlier one entirely instead of merging with it.
            message = {};
            message_is_object = r.peek() == '{';
            if (!message_is_object) return r.skip_value().has_value();
            return members(r, [&](std::string_view inner) { return member(r, inner, message); });
        });
        // The order matters: timestamp_ may still hold an earlier line's text, so it is parsed
        // only if this line supplied one. expect_end comes first to refuse anything after the
        // closing brace.
        if (!ok || !r.expect_end() || !has_timestamp || !ql::parse_rfc3339_lenient(timestamp_)) return false;
        // A message, once present, hides the top-level fields: a line with top-level usage and
        // "message":{} is refused.
        const Message& m = has_message ? message : self;
        if ((has_message && !message_is_object) || !m.has_usage) return false;
        out = m.counts;
        return true;
    }

private:
    struct Message {
        // Set by the key alone: "usage":null leaves zero counts, yet the line is counted.
        bool has_usage = false;
        ql::UsageCounts counts;
        std::string id, model;
        bool has_model = false;
    };

    // An object at the reader; on_member(key) reads each member's value.
    template <class F>
    static bool members(ql::JsonTextReader& r, F&& on_member) {
        if (!r.begin_object()) return false;
        bool first = true;
        for (;;) {
            // Two answers in one: an empty result means malformed input, a false value means the
            // object has ended.
            auto next = r.object_next(first);
            if (!next) return false;
            if (!*next) return true;
            auto key = r.read_key();
            // on_member must consume exactly one value, or the next object_next starts in the
            // wrong place. The key view is valid only during the call.
            if (!key || !r.read_colon() || !on_member(std::string_view(*key))) return false;
        }
    }

    // A value that is not a string empties out and is skipped without an error; false means that
    // the JSON itself could not be read. is_text tells an empty string from a value of another
    // type.
    static bool text_or_clear(ql::JsonTextReader& r, std::string& out, bool* is_text = nullptr) {
        if (is_text) *is_text = r.peek() == '"';
        if (r.peek() != '"') {
            out.clear();
            return r.skip_value().has_value();
        }
        auto text = r.read_string();
        if (!text) return false;
        out = std::move(*text);
        return true;
    }

    static bool usage(ql::JsonTextReader& r, ql::UsageCounts& counts) {
        // Cleared first, so a second "usage" replaces the first and one that is not an object
        // leaves zeros.
        counts = {};
        if (r.peek() != '{') return r.skip_value().has_value();
        return members(r, [&](std::string_view key) {
            std::uint64_t* slot = key == "input_tokens"                  ? &counts.input
                                  : key == "output_tokens"               ? &counts.output
                                  : key == "cache_creation_input_tokens" ? &counts.cache_write
                                  : key == "cache_read_input_tokens"     ? &counts.cache_read
                                                                         : nullptr;
            const auto c = r.peek();
            // Unknown keys and values that do not begin like a number are skipped. A known key is
            // also reset, so {"input_tokens":12,"input_tokens":null} ends at 0.
            if (!slot || !c || (*c != '-' && (*c < '0' || *c > '9'))) {
                if (slot) *slot = 0;
                return r.skip_value().has_value();
            }
            auto n = r.read_number();
            // A number of any kind other than Unsigned is stored as 0, and the line stays
            // acceptable.
            if (n) *slot = n->kind == ql::JsonNumber::Kind::Unsigned ? n->u : 0;
            return n.has_value();
        });
    }

    // Serves both the top level and the inside of "message", so the two places follow the same
    // rules; keys not named here are skipped.
    static bool member(ql::JsonTextReader& r, std::string_view key, Message& m) {
        if (key == "usage") {
            m.has_usage = true;
            return usage(r, m.counts);
        }
        if (key == "id") return text_or_clear(r, m.id);
        if (key == "model") return text_or_clear(r, m.model, &m.has_model);
        return r.skip_value().has_value();
    }

    std::string timestamp_, request_id_;
};

// The corpus's files, read once.
std::vector<std::string>& corpus_texts() {
    // Loaded on the first call and kept, so both readers get the same bytes in the same order in
    // every run.
    static std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(corpus().root)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return out;
    }();
    return texts;
}

// The readers agree when they accept the same number of lines and the same sum of output tokens;
// the other counts are not compared.
struct LineTally {
    std::uint64_t lines = 0;
    std::uint64_t output = 0;
    bool operator==(const LineTally&) const = default;
};

// Wall and CPU milliseconds of each run of one reader.
struct LineTimes {
    std::vector<double> wall, cpu;
};

// CPU time of the calling thread only, so waiting is left out: 2 s and 500000000 ns give 2500 ms.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Every line of the corpus through read(line, counts); what it counted, and how long it took.
template <class Read>
LineTally line_scan(Read&& read, LineTimes& times) {
    LineTally tally;
    const double cpu0 = thread_cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    // The texts must already be loaded, or the first reader would be charged for reading the
    // files; BM_UsageLines sees to that by summing their sizes beforehand.
    for (const auto& text : corpus_texts())
        ql::for_each_log_line(text, [&](std::string_view line) {
            ql::UsageCounts counts;
            // Refused lines leave the tally alone, but their reading time still counts.
            if (!read(line, counts)) return;
            ++tally.lines;
            tally.output += counts.output;
        });
    times.wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    times.cpu.push_back(thread_cpu_ms() - cpu0);
    return tally;
}

// Filled by BM_UsageLines and read after the benchmarks by print_line_summary and main. Each run
// adds one entry to both, so equal indexes belong to the same run.
LineTimes ours_times, peer_times;
bool lines_differ = false;

// Both readers on the same lines in each run, taking turns at going first; the time is ours.
void BM_UsageLines(benchmark::State& state) {
    ql::UsageLineReader ours;
    TextReaderLines peer;
    auto read_ours = [&](std::string_view line, ql::UsageCounts& counts) {
        const ql::UsageLine* read = ours.read(line);
        if (read) counts = read->counts;
        return read != nullptr;
    };
    auto read_peer = [&](std::string_view line, ql::UsageCounts& counts) { return peer.read(line, counts); };
    std::uint64_t bytes = 0;
    // Summed from the loaded texts because Corpus::bytes does not include lines appended by an
    // earlier benchmark.
    for (const auto& t : corpus_texts()) bytes += t.size();
    bool ours_first = true;
    for (auto _ : state) {
        LineTally a, b;
        if (ours_first) {
            a = line_scan(read_ours, ours_times);
            b = line_scan(read_peer, peer_times);
        } else {
            b = line_scan(read_peer, peer_times);
            a = line_scan(read_ours, ours_times);
        }
        // Alternating keeps either reader from always finding the processor caches warmed by the
        // other.
        ours_first = !ours_first;
        // The benchmark library expects seconds: 250 ms is reported as 0.25.
        state.SetIterationTime(ours_times.wall.back() / 1e3);
        state.counters["lines"] = static_cast<double>(a.lines);
        // Zero lines count as a failure too, since two readers that refuse everything would
        // otherwise agree.
        if (a != b || a.lines == 0) {
            lines_differ = true;
            state.SkipWithError("the two readers counted differently");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Odd counts give the median a true middle run. This is evaluated when the benchmark registers,
// before main starts.
int line_runs() { return ql::bench::quick() ? 3 : 15; }

BENCHMARK(BM_UsageColdScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UsageWarmScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UsageWarmScanAfterAppend)->Unit(benchmark::kMillisecond)->UseRealTime();
// After the scans, so that the corpus held in memory is not in their peak.
BENCHMARK(BM_UsageLines)->Iterations(line_runs())->UseManualTime()->Unit(benchmark::kMillisecond);

// Sorts its own copy, so the caller's run order, which pairs the ratios, survives. Needs at least
// one value; of 15 it takes index 7, and of an even number the upper middle one.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median and range of each reader's runs, and the median of the per-run ratios.
void print_line_summary() {
    // Empty when a benchmark filter left BM_UsageLines out; median and the range below need at
    // least one run.
    if (ours_times.wall.empty()) return;
    for (auto [what, pick] : {std::pair{"wall", &LineTimes::wall}, std::pair{"cpu", &LineTimes::cpu}}) {
        std::vector<double> ratios;
        // Divides within one run, so drift between runs largely cancels: 300 ms against 150 ms
        // gives 2.00, and above 1 the JsonTextReader took longer.
        for (std::size_t i = 0; i < (ours_times.*pick).size(); ++i) ratios.push_back((peer_times.*pick)[i] / (ours_times.*pick)[i]);
        for (auto [name, times] : {std::pair{"usage line reader", &ours_times}, std::pair{"JsonTextReader", &peer_times}}) {
            const auto& v = times->*pick;
            const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            std::printf("%-4s %-18s median %8.1f ms  range %8.1f .. %8.1f ms  (%zu runs)\n", what, name, median(v), *lo, *hi,
                        v.size());
        }
        const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("%-4s JsonTextReader / usage line reader: median %.2f  range %.2f .. %.2f\n", what, median(ratios), *lo, *hi);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Handled before the benchmark library sees the arguments; the corpus goes to the caller's
    // directory and is not deleted.
    if (argc >= 3 && std::strcmp(argv[1], "--generate") == 0) {
        const std::uint64_t mb = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 300;
        std::printf("%llu\n", static_cast<unsigned long long>(generate(argv[2], mb)));
        return 0;
    }
    const int status = ql::bench::run_benchmarks(argc, argv);
    print_line_summary();
    // A difference between the readers fails the process even when the benchmark run itself
    // returned 0.
    return status != 0 || lines_differ ? 1 : 0;
}

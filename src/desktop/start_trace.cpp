/*
 * Measures in milliseconds since boot and prints relative to the process start, which is worked
 * out once and then reused. trace_start reads the clock and hands the difference to
 * trace_start_at, while times taken in a page go through ms_since_process_start first. The switch
 * is also read only once, so a later change of the environment has no effect.
 */
#include "desktop/start_trace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>

namespace ql {
namespace {

double clock_ms(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// When the kernel started the process (field 22 of /proc/self/stat, clock ticks since boot), so
// the time before main (loading the libraries) is counted too.
double process_start_boot_ms() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')'); // the command name may hold spaces
    if (close == std::string::npos) return clock_ms(CLOCK_BOOTTIME);
    // Skipping the bracket and the space lands on field 3; nineteen steps of the loop then reach
    // field 22.
    const char* p = stat.c_str() + close + 2;
    for (int field = 3; field < 22 && *p; ++field) {
        while (*p && *p != ' ') ++p;
        if (*p) ++p;
    }
    // At 100 ticks a second, 12345 ticks become 123450 ms.
    return double(std::strtoull(p, nullptr, 10)) * 1e3 / double(sysconf(_SC_CLK_TCK));
}

double start_boot_ms() {
    static const double at = process_start_boot_ms();
    return at;
}

} // namespace

bool start_trace_enabled() {
    static const bool on = [] {
        const char* v = std::getenv("QL_TRACE_START");
        return v && *v && std::string_view(v) != "0";
    }();
    return on;
}

void trace_start_at(double ms, std::string_view stage) {
    if (!start_trace_enabled()) return;
    // A string_view need not end in a null byte, so its length is passed as the precision.
    std::fprintf(stderr, "[start] %7.1f %.*s\n", ms, int(stage.size()), stage.data());
}

void trace_start(std::string_view stage) {
    if (!start_trace_enabled()) return;
    trace_start_at(clock_ms(CLOCK_BOOTTIME) - start_boot_ms(), stage);
}

double ms_since_process_start(double epoch_ms) {
    double boot_now = clock_ms(CLOCK_BOOTTIME);
    double epoch_now = clock_ms(CLOCK_REALTIME);
    // With 300 ms elapsed and the epoch clock at 1000300, the process began at 1000000, so a page
    // time of 1000120 gives 120.
    return epoch_ms - (epoch_now - (boot_now - start_boot_ms()));
}

} // namespace ql

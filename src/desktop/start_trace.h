#pragma once
// Stage times of the program's start, written to stderr when QL_TRACE_START is set (off by
// default), so the way to the first paint can be taken apart without a test driver.
#include <string_view>

namespace ql {

bool start_trace_enabled();

// "[start] {ms since the process began} {stage}".
void trace_start(std::string_view stage);

// A page's time (its `performance.timeOrigin + performance.now()`, ms since the epoch) on the
// same scale as trace_start's.
double ms_since_process_start(double epoch_ms);

// The same line for a stage measured elsewhere (the page), already on that scale.
void trace_start_at(double ms, std::string_view stage);

} // namespace ql

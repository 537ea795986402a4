#pragma once
// Time limits of the program, by name. Each is a named constant with its default; tests may
// shorten them (the headless driver's --limit name=ms), nothing else changes them.
#include <chrono>
#include <string>
#include <string_view>

namespace ql {

using Millis = std::chrono::milliseconds;

struct TimeLimit {
    std::string_view name;
    Millis fallback;
    // The value in force: an override when one was set, else the default.
    Millis get() const;
};

// Sets an override; returns false for a malformed "name=ms" text.
bool set_time_limit_override(std::string_view assignment);

} // namespace ql

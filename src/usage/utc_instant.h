#pragma once
// A UTC instant with nanosecond precision, kept as whole seconds and a nanosecond part so that
// every year a log can name (0000 to 9999) fits without overflow, and the lenient RFC 3339 reading
// of the agent's time stamps.
#include <compare>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace ql {

struct UtcInstant {
    std::int64_t seconds = 0;     // since 1970-01-01T00:00:00Z, negative before
    std::uint32_t nanos = 0;      // 0 .. 999,999,999

    auto operator<=>(const UtcInstant&) const = default;

    UtcInstant minus_seconds(std::int64_t s) const { return {seconds - s, nanos}; }
};

// The system clock now.
UtcInstant utc_now();

// A file time from the file system.
inline UtcInstant utc_instant(const timespec& ts) {
    return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

// "YYYY-MM-DD" then "T", "t" or a space, "HH:MM:SS", an optional fraction of one or more digits
// (nanoseconds kept, further digits dropped), optional blanks, then the zone: "Z" or "z", "UTC" in
// any case, or "+HH:MM" / "-HH:MM". Second 60 (a leap second) reads as the next minute's start.
std::optional<UtcInstant> parse_rfc3339_lenient(std::string_view text);

} // namespace ql

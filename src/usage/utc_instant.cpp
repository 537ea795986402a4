/*
 * Reads the system clock and turns time stamps into seconds since 1970 plus nanoseconds. The
 * parser goes through the text from left to right, with fixed positions for date and time, then
 * the fraction, blanks and zone, and gives nothing at the first mismatch. Only checked fields
 * reach the day count, and the zone offset is subtracted last.
 */
#include "usage/utc_instant.h"


namespace ql {
namespace {

// Reads exactly n ASCII digits from `at`. `out` is written only on success, and a text that ends
// too early is a failure.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that the leap day comes last: 2024-02-29 belongs to year
    // 2023 with doy 365.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 is the count for 1970-01-01 (era 4, doe 135080),
    // which therefore gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Only `a` is folded, so `b` must be given in upper case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != b[i]) return false;
    }
    return true;
}

} // namespace

UtcInstant utc_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return utc_instant(ts);
}

std::optional<UtcInstant> parse_rfc3339_lenient(std::string_view s) {
    int year, month, day, hour, minute, second;
    // 19 is the length of the date and time together, so the fixed indexes below, up to 18, stay
    // inside the text.
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day))
        return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
        !digits(s, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;

    std::size_t i = 19;
    std::uint32_t nanos = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t first = i;
        // The first digit is worth 100,000,000 ns, so ".5" gives 500,000,000. After nine digits
        // the scale is 0 and further ones add nothing.
        std::uint32_t scale = 100'000'000;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            nanos += static_cast<std::uint32_t>(s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == first) return std::nullopt;
    }
    while (i < s.size() && s[i] == ' ') ++i;

    const std::string_view zone = s.substr(i);
    int offset_minutes = 0;
    if (zone == "Z" || zone == "z" || equals_ignoring_case(zone, "UTC")) {
        offset_minutes = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int oh, om;
        if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offset_minutes = (oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }

    const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t local = days * 86'400 + hour * 3'600 + minute * 60 + second;
    // A positive offset means local time is ahead of UTC: 02:00 at +02:00 is 00:00 UTC.
    return UtcInstant{local - offset_minutes * 60, nanos};
}

} // namespace ql

/*
 * Keeps one process-wide table of overridden time limits behind a mutex. A limit looks itself up
 * by name at each get(), so an override takes effect from the next call on.
 */
#include "core/limits.h"

#include <charconv>
#include <map>
#include <mutex>

namespace ql {
namespace {

struct Overrides {
    std::mutex mutex;
    // std::less<> allows lookup by string_view without building a string.
    std::map<std::string, Millis, std::less<>> values;
};

Overrides& overrides() {
    static Overrides instance;
    return instance;
}

} // namespace

Millis TimeLimit::get() const {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    if (auto it = o.values.find(name); it != o.values.end()) return it->second;
    return fallback;
}

bool set_time_limit_override(std::string_view assignment) {
    const auto eq = assignment.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    long long ms = 0;
    const auto digits = assignment.substr(eq + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    // The number must fill the rest: name=250 passes, name=250ms, name= and name=-1 do not.
    if (ec != std::errc() || end != digits.data() + digits.size() || ms < 0) return false;
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    o.values[std::string(assignment.substr(0, eq))] = Millis(ms);
    return true;
}

} // namespace ql

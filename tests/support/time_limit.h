#pragma once
// A named time limit shortened or lengthened for one test's scope, back to its default after: the
// clock a test of a timing rule runs on, so that it checks the rule, not the machine's speed.
#include <string>

#include "core/limits.h"

namespace ql::test {

class ScopedLimit {
public:
    ScopedLimit(const TimeLimit& limit, Millis value) : limit_(limit) { set(value); }
    ~ScopedLimit() { set(limit_.fallback); }
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;

    void set(Millis value) { set_time_limit_override(std::string(limit_.name) + "=" + std::to_string(value.count())); }

private:
    const TimeLimit& limit_;
};

} // namespace ql::test

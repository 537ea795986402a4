/*
 * Both constructors note a variable's present value in saved_ before changing it, and the
 * destructor passes saved_ through the same apply, so a variable that was absent is unset again.
 * The environment belongs to the whole process, so other threads see the change too.
 */
#pragma once
// Sets environment variables for one test and restores them after it.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace ql::test {

class ScopedEnv {
public:
    // A nullopt value unsets the variable.
    explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
        for (auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // The old text is copied at once, because the pointer from getenv may not survive the
            // setenv that follows.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            apply(name, value);
        }
    }
    explicit ScopedEnv(const std::map<std::string, std::string>& values) {
        for (auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            apply(name, value);
        }
    }
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) apply(name, value);
    }
    // A copy would restore the same variables a second time, at the end of its own life.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace ql::test

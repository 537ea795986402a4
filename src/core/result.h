#pragma once
// Errors are values: every fallible operation returns a Result whose error is the user-facing text.
#include <expected>
#include <string>
#include <utility>

namespace ql {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> err(std::string text) { return std::unexpected<std::string>(std::move(text)); }

namespace detail {
template <class T, class E>
T take_value(std::expected<T, E>& r) { return std::move(*r); }
template <class E>
void take_value(std::expected<void, E>&) {}
} // namespace detail

} // namespace ql

// Evaluates a std::expected of any error type; on error returns the error from the enclosing
// function, else yields the value.
#define TRY(expr)                                                              \
    ({                                                                         \
        auto ql_try_result_ = (expr);                                          \
        if (!ql_try_result_) [[unlikely]]                                      \
            return ::std::unexpected(std::move(ql_try_result_).error());                \
        ::ql::detail::take_value(ql_try_result_);                              \
    })

// The same for coroutines returning an awaitable of a Result.
#define CO_TRY(expr)                                                           \
    ({                                                                         \
        auto ql_try_result_ = (expr);                                          \
        if (!ql_try_result_) [[unlikely]]                                      \
            co_return ::std::unexpected(std::move(ql_try_result_).error());             \
        ::ql::detail::take_value(ql_try_result_);                              \
    })

#pragma once
// Errors are values: every fallible operation returns a Result whose error is the user-facing text,
// with a kind beside it for the few callers that must tell one failure from another.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace ql {

// What a caller may branch on; everything else is the text alone.
enum class ErrorKind : std::uint8_t {
    Other,
    StreamLost,      // an SFTP client's byte stream failed or ended: the client is broken
    BareFailure,     // an SFTP server's generic failure that names no cause
    NeedsPassphrase, // a private key is encrypted and no passphrase was given
    TooLarge,        // a file is larger than the read may take in
    NoSuchFile,      // the file is not there (a local path, or an SFTP server's "No such file")
    PermissionDenied, // an SFTP server's "Permission denied"
};

// The text is the error as the user sees it; it is a std::string so that callers that only pass
// the text on need not know about the kind.
class Error : public std::string {
public:
    Error() = default;
    Error(std::string text, ErrorKind kind = ErrorKind::Other) : std::string(std::move(text)), kind_(kind) {}
    Error(const char* text, ErrorKind kind = ErrorKind::Other) : std::string(text), kind_(kind) {}

    ErrorKind kind() const { return kind_; }
    const std::string& text() const { return *this; }

private:
    ErrorKind kind_ = ErrorKind::Other;
};

// A std::expected that may not be dropped: a failure is handled or passed on.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using Base = std::expected<T, Error>;
    using Base::Base;
    Result() = default;
    Result(Base base) : Base(std::move(base)) {}
};

inline std::unexpected<Error> err(Error error) { return std::unexpected<Error>(std::move(error)); }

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

#pragma once
// The platform's credential store: one item per account (a server id) under the service
// "Quorlane". The store's callers check lengths and build the user-facing texts; this layer only
// moves bytes and says what kind of failure it met.
//
// Each call of the system store is bounded by kKeyringCallLimit: a keyring that hangs, or waits
// for the user to unlock it, fails the call with a clear text instead of holding its caller.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/limits.h"

namespace ql {

// A secret's bytes, overwritten with zeros when it goes away. Not copyable, so that no stray copy
// outlives its use.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view bytes);
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    ~SecretString();

    std::string_view view() const { return text_; }
    const std::string& str() const { return text_; }
    bool empty() const { return text_.empty(); }

private:
    void wipe();
    std::string text_;
};

struct SecretStoreError {
    enum class Kind {
        NoAccess, // the store cannot be reached (no session bus, no service)
        Failure,  // the store answered with an error
    };
    Kind kind;
    std::string detail; // never holds the secret
};

template <class T>
using SecretResult = std::expected<T, SecretStoreError>;

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored bytes, or nullopt when the account has no item.
    virtual SecretResult<std::optional<SecretString>> read(std::string_view account) = 0;
    // Creates the account's item or replaces it.
    virtual SecretResult<void> write(std::string_view account, std::string_view secret) = 0;
    // Deletes the account's item; a missing item is not an error.
    virtual SecretResult<void> remove(std::string_view account) = 0;
};

// Below the session bus's own 25 s reply limit, so that a call that hangs is ended here.
inline const TimeLimit kKeyringCallLimit{"keyring_call", std::chrono::seconds(20)};

// The desktop's Secret Service, reached through libsecret on the session bus. Its calls run one
// at a time, in the order they were made, on a thread of the store's own. A call that finds the
// service gone (the keyring daemon restarted, its bus connection closed) connects again and is
// made once more, so a keyring that comes back serves the running program.
std::shared_ptr<SecretStore> make_system_secret_store();

} // namespace ql

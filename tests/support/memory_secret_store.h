#pragma once
// An in-memory credential store for unit tests of the store's texts and limits; it can be told
// to fail, and it shows what was written.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/secret_store.h"

namespace ql::test {

class MemorySecretStore final : public SecretStore {
public:
    SecretResult<std::optional<SecretString>> read(std::string_view account) override {
        std::lock_guard lock(mutex_);
        ++reads;
        if (fail) return std::unexpected(*fail);
        auto it = items.find(std::string(account));
        if (it == items.end()) return std::optional<SecretString>{};
        return std::optional<SecretString>(std::in_place, it->second);
    }
    SecretResult<void> write(std::string_view account, std::string_view secret) override {
        std::lock_guard lock(mutex_);
        ++writes;
        if (fail) return std::unexpected(*fail);
        items[std::string(account)] = std::string(secret);
        return {};
    }
    SecretResult<void> remove(std::string_view account) override {
        std::lock_guard lock(mutex_);
        if (fail) return std::unexpected(*fail);
        items.erase(std::string(account));
        return {};
    }

    std::map<std::string, std::string> items;
    std::optional<SecretStoreError> fail;
    int reads = 0;
    int writes = 0;

private:
    std::mutex mutex_;
};

} // namespace ql::test

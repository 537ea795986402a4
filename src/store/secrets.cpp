/*
 * Checks ids and secrets against fixed limits, passes them to the process's credential store, and
 * turns the store's failures into prefixed error texts. The store sits in one slot, filled on
 * first use or by a replacement. The mutex covers only that slot, so reads and writes of secrets
 * run outside it.
 */
#include "store/secrets.h"

#include <fmt/format.h>
#include <mutex>

#include "core/unicode.h"

namespace ql {

namespace {

std::mutex store_mutex;
std::shared_ptr<SecretStore>& store_slot() {
    static std::shared_ptr<SecretStore> store;
    return store;
}

std::string too_long(std::string_view attribute, std::size_t limit) {
    return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}

Result<void> check_identity(std::string_view server_id) {
    // 513 bytes pass and 514 fail, before the store is touched.
    if (server_id.size() > kMaxSecretIdBytes) return err("keyring: " + too_long("user", kMaxSecretIdBytes));
    return {};
}

std::string cause_of(const SecretStoreError& e) {
    switch (e.kind) {
    case SecretStoreError::Kind::NoAccess: return "Couldn't access platform secure storage: " + e.detail;
    case SecretStoreError::Kind::Failure: break;
    }
    return "Platform secure storage failure: " + e.detail;
}

} // namespace

std::shared_ptr<SecretStore> current_secret_store() {
    std::lock_guard lock(store_mutex);
    auto& slot = store_slot();
    if (!slot) slot = make_system_secret_store();
    // The caller gets its own share, so a store replaced during a call lives until that call is
    // done with it.
    return slot;
}

std::shared_ptr<SecretStore> replace_secret_store(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(store_mutex);
    // The result is null if no store was in place yet. Putting null in makes the next use create
    // the system store again.
    return std::exchange(store_slot(), std::move(store));
}

Result<std::optional<SecretString>> secret_get(std::string_view server_id) {
    TRY(check_identity(server_id));
    auto stored = current_secret_store()->read(server_id);
    if (!stored) return err("keyring get: " + cause_of(stored.error()));
    if (stored->has_value() && !is_valid_utf8((*stored)->view())) return err("keyring get: Data is not UTF-8 encoded");
    return std::move(*stored);
}

Result<void> secret_set(std::string_view server_id, std::string_view secret) {
    TRY(check_identity(server_id));
    // The limit is in bytes and each UTF-16 unit takes two: 1280 ASCII characters give 2560 and
    // pass, 1281 give 2562 and fail.
    if (utf16_length(secret) * 2 > kMaxSecretUtf16Bytes)
        return err("keyring set: " + too_long("password encoded as UTF-16", kMaxSecretUtf16Bytes));
    auto written = current_secret_store()->write(server_id, secret);
    if (!written) return err("keyring set: " + cause_of(written.error()));
    return {};
}

Result<void> secret_delete(std::string_view server_id) {
    TRY(check_identity(server_id));
    auto removed = current_secret_store()->remove(server_id);
    if (!removed) return err("keyring delete: " + cause_of(removed.error()));
    return {};
}

} // namespace ql

// The Secret Service through libsecret: items of the schema below, one per account, stored in the
// default collection (the login keyring).
#include <libsecret/secret.h>

#include "core/wipe.h"
#include "platform/secret_store.h"

namespace ql {

SecretString::SecretString(std::string_view bytes) : text_(bytes) {}
SecretString::SecretString(SecretString&& other) noexcept {
    // Swap rather than move: a moved-from short string would keep its bytes in place.
    text_.swap(other.text_);
}
SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        wipe();
        text_.swap(other.text_);
    }
    return *this;
}
SecretString::~SecretString() { wipe(); }
void SecretString::wipe() { wipe_string(text_); }

namespace {

constexpr const char* kService = "Quorlane";

const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.quorlane.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

struct Attributes {
    explicit Attributes(std::string_view account) : account_(account) {
        table = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(kService));
        g_hash_table_insert(table, const_cast<char*>("account"), account_.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    GHashTable* table;

private:
    std::string account_;
};

SecretStoreError to_error(GError* error) {
    SecretStoreError e{SecretStoreError::Kind::Failure, error && error->message ? error->message : "unknown error"};
    if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR))
        e.kind = SecretStoreError::Kind::NoAccess;
    if (error) g_error_free(error);
    return e;
}

class LibsecretStore final : public SecretStore {
public:
    SecretResult<std::optional<SecretString>> read(std::string_view account) override {
        Attributes attributes(account);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookupv_binary_sync(schema(), attributes.table, nullptr, &error);
        if (error) return std::unexpected(to_error(error));
        if (!value) return std::optional<SecretString>{};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::optional<SecretString> secret(std::in_place, std::string_view(bytes, length));
        // We hold the only reference: clear the library's copy before it is released.
        wipe_bytes(const_cast<gchar*>(bytes), length);
        secret_value_unref(value);
        return secret;
    }

    SecretResult<void> write(std::string_view account, std::string_view secret) override {
        Attributes attributes(account);
        std::string label = "Quorlane secret for server ";
        label.append(account);
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        GError* error = nullptr;
        const gboolean ok = secret_password_storev_binary_sync(schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                               label.c_str(), value, nullptr, &error);
        secret_value_unref(value);
        if (!ok || error) return std::unexpected(to_error(error));
        return {};
    }

    SecretResult<void> remove(std::string_view account) override {
        Attributes attributes(account);
        GError* error = nullptr;
        secret_password_clearv_sync(schema(), attributes.table, nullptr, &error);
        if (error) return std::unexpected(to_error(error));
        return {};
    }
};

} // namespace

std::shared_ptr<SecretStore> make_system_secret_store() { return std::make_shared<LibsecretStore>(); }

} // namespace ql

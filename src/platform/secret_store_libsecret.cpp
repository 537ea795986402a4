// The Secret Service through libsecret: items of the schema below, one per account, stored in the
// default collection (the login keyring).
#include <libsecret/secret.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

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

// Whether a failure may say that the service this process was talking to went away: the daemon
// ended (its unique name is gone, it left a call unanswered, the new one does not know the
// session the old one opened: a remote error libsecret passes on as G_IO_ERROR_DBUS_ERROR) or the
// bus connection closed. A new connection reaches whichever daemon holds the name now; a failure
// of another kind only costs the one call made again.
bool service_gone(const GError* e) {
    if (e->domain == G_DBUS_ERROR) return true;
    if (e->domain != G_IO_ERROR) return false;
    switch (e->code) {
    case G_IO_ERROR_DBUS_ERROR:
    case G_IO_ERROR_CLOSED:
    case G_IO_ERROR_BROKEN_PIPE:
    case G_IO_ERROR_NOT_CONNECTED: return true;
    default: return false;
    }
}

// Makes one libsecret request (request(cancellable, &error)), and once more after dropping the
// cached connection when the first met a service that went away.
template <class Request>
auto with_reconnect(Request request, GCancellable* cancellable, GError** error) {
    auto outcome = request(cancellable, error);
    if (*error && service_gone(*error) && !g_cancellable_is_cancelled(cancellable)) {
        g_clear_error(error);
        secret_service_disconnect();
        outcome = request(cancellable, error);
    }
    return outcome;
}

std::string limit_text(Millis limit) {
    const auto ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

SecretStoreError timed_out(Millis limit) {
    return {SecretStoreError::Kind::NoAccess, "the Secret Service did not answer within " + limit_text(limit)};
}

// The thread that makes every call of a store, in the order the calls were made. Its caller waits
// at most the call limit; a call it gave up on is cancelled, or skipped when it has not started.
class CallThread {
public:
    using Work = std::function<void(GCancellable*)>;

    CallThread() : shared_(std::make_shared<Shared>()) {
        std::thread([shared = shared_] { serve(*shared); }).detach();
    }
    ~CallThread() {
        // The thread ends after the call it may be in; it owns what it still uses.
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        shared_->wake.notify_all();
    }
    CallThread(const CallThread&) = delete;
    CallThread& operator=(const CallThread&) = delete;

    // Runs work on the thread and waits for it; false when it did not end within the limit.
    // Whatever work writes must outlive this wait (it may run on after a time-out).
    bool run(Work work) {
        auto call = std::make_shared<Call>();
        call->work = std::move(work);
        {
            std::lock_guard lock(shared_->mutex);
            shared_->queue.push_back(call);
        }
        shared_->wake.notify_one();
        std::unique_lock lock(call->mutex);
        if (call->finished.wait_for(lock, kKeyringCallLimit.get(), [&] { return call->done; })) return true;
        call->abandoned = true;
        lock.unlock();
        g_cancellable_cancel(call->cancellable);
        return false;
    }

private:
    struct Call {
        Work work;
        GCancellable* cancellable = g_cancellable_new();
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool abandoned = false;
        ~Call() { g_object_unref(cancellable); }
    };
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::shared_ptr<Call>> queue;
        bool stopping = false;
    };

    static void serve(Shared& shared) {
        for (;;) {
            std::shared_ptr<Call> call;
            {
                std::unique_lock lock(shared.mutex);
                shared.wake.wait(lock, [&] { return shared.stopping || !shared.queue.empty(); });
                if (shared.stopping) return;
                call = std::move(shared.queue.front());
                shared.queue.pop_front();
            }
            {
                std::lock_guard lock(call->mutex);
                if (call->abandoned) continue;
            }
            call->work(call->cancellable);
            call->work = nullptr; // what it holds (a secret's copy) goes now
            {
                std::lock_guard lock(call->mutex);
                call->done = true;
            }
            call->finished.notify_all();
        }
    }

    std::shared_ptr<Shared> shared_;
};

class LibsecretStore final : public SecretStore {
public:
    SecretResult<std::optional<SecretString>> read(std::string_view account) override {
        auto outcome = std::make_shared<SecretResult<std::optional<SecretString>>>(std::optional<SecretString>{});
        const bool answered = thread_.run([account = std::string(account), outcome](GCancellable* cancellable) {
            Attributes attributes(account);
            GError* error = nullptr;
            SecretValue* value = with_reconnect(
                [&](GCancellable* c, GError** e) { return secret_password_lookupv_binary_sync(schema(), attributes.table, c, e); },
                cancellable, &error);
            if (error) {
                if (value) secret_value_unref(value);
                *outcome = std::unexpected(to_error(error));
                return;
            }
            if (!value) return;
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            outcome->value().emplace(std::string_view(bytes, length));
            // We hold the only reference: clear the library's copy before it is released.
            wipe_bytes(const_cast<gchar*>(bytes), length);
            secret_value_unref(value);
        });
        if (!answered) return std::unexpected(timed_out(kKeyringCallLimit.get()));
        return std::move(*outcome);
    }

    SecretResult<void> write(std::string_view account, std::string_view secret) override {
        auto outcome = std::make_shared<SecretResult<void>>();
        auto copy = std::make_shared<SecretString>(secret);
        const bool answered = thread_.run([account = std::string(account), copy, outcome](GCancellable* cancellable) {
            Attributes attributes(account);
            std::string label = "Quorlane secret for server ";
            label.append(account);
            SecretValue* value = secret_value_new(copy->view().data(), static_cast<gssize>(copy->view().size()), "text/plain");
            GError* error = nullptr;
            const gboolean ok = with_reconnect(
                [&](GCancellable* c, GError** e) {
                    return secret_password_storev_binary_sync(schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                              label.c_str(), value, c, e);
                },
                cancellable, &error);
            secret_value_unref(value);
            if (!ok || error) *outcome = std::unexpected(to_error(error));
        });
        if (!answered) return std::unexpected(timed_out(kKeyringCallLimit.get()));
        return *outcome;
    }

    SecretResult<void> remove(std::string_view account) override {
        auto outcome = std::make_shared<SecretResult<void>>();
        const bool answered = thread_.run([account = std::string(account), outcome](GCancellable* cancellable) {
            Attributes attributes(account);
            GError* error = nullptr;
            with_reconnect(
                [&](GCancellable* c, GError** e) { return secret_password_clearv_sync(schema(), attributes.table, c, e); },
                cancellable, &error);
            if (error) *outcome = std::unexpected(to_error(error));
        });
        if (!answered) return std::unexpected(timed_out(kKeyringCallLimit.get()));
        return *outcome;
    }

private:
    CallThread thread_;
};

} // namespace

std::shared_ptr<SecretStore> make_system_secret_store() { return std::make_shared<LibsecretStore>(); }

} // namespace ql

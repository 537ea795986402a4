/*
 * The constructor starts a thread that connects to the given bus, exports the object and runs a
 * private GLib main loop, and it returns once the bus name is held. From then on on_call appends
 * each call to calls_ on that thread, while the test thread waits for it in shown. mutex_ guards
 * ready_, failed_ and calls_, and changed_ wakes the waiter. Destruction ends the loop and joins
 * the thread before the loop and context are released.
 */
#pragma once
// A recording file manager on the tests' private session bus: it owns the FileManager1 name and
// keeps the URIs of every ShowItems call. Its bus work runs on a thread of its own.
#include <chrono>
#include <condition_variable>
#include <gio/gio.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ql::test {

// The thread and the bus callbacks keep `this`. The mutex member rules out copies and moves, so
// that address stays good.
class FakeFileManager {
public:
    explicit FakeFileManager(const std::string& bus_address) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this, bus_address] { run(bus_address); });
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_ || failed_; }) || failed_) {
            // The bus thread takes mutex_ in signal, so joining it with the lock held could
            // deadlock. stop is called by hand because a constructor that throws never reaches the
            // destructor, and destroying a joinable std::thread terminates the process.
            lock.unlock();
            stop();
            throw std::runtime_error("the fake file manager did not get its bus name");
        }
    }
    ~FakeFileManager() { stop(); }

    // The URIs of the n-th ShowItems call (from 1), empty when none came within wait.
    std::vector<std::string> shown(std::size_t n, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, wait, [&] { return calls_.size() >= n; });
        return calls_.size() >= n ? calls_[n - 1] : std::vector<std::string>{};
    }

private:
    void run(const std::string& address) {
        // GDBus delivers calls and name events to the context that is the thread's default at
        // registration. This must come first, or they would go to the global context instead of
        // loop_.
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = bus_ ? g_dbus_node_info_new_for_xml(
                                         "<node><interface name='org.freedesktop.FileManager1'>"
                                         "<method name='ShowItems'><arg type='as' direction='in'/>"
                                         "<arg type='s' direction='in'/></method></interface></node>",
                                         &error)
                                   : nullptr;
        static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
        if (node) {
            // The object is exported before the name is requested, so a client that sees the name
            // also finds ShowItems.
            g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                              nullptr, &error);
            g_dbus_node_info_unref(node);
            // A name held by someone else arrives at the second handler, which ends the
            // constructor's wait with a failure at once instead of after ten seconds.
            owner_ = g_bus_own_name_on_connection(
                bus_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeFileManager*>(self)->signal(true); },
                +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeFileManager*>(self)->signal(false); },
                this, nullptr);
        } else {
            signal(false);
        }
        g_clear_error(&error);
        // The loop runs even after a failed setup, so the quit that stop sends has a loop to end.
        g_main_loop_run(loop_);
        if (owner_) g_bus_unown_name(owner_);
        if (bus_) g_object_unref(bus_);
        g_main_context_pop_thread_default(context_);
    }

    void signal(bool acquired) {
        std::lock_guard lock(mutex_);
        (acquired ? ready_ : failed_) = true;
        changed_.notify_all();
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
        auto* fm = static_cast<FakeFileManager*>(self);
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        // `&s` borrows text owned by parameters, so the URIs are copied into strings; the iterator
        // is allocated and has to be freed here.
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        std::vector<std::string> call;
        for (const gchar* uri; g_variant_iter_next(uris, "&s", &uri);) call.emplace_back(uri);
        g_variant_iter_free(uris);
        {
            std::lock_guard lock(fm->mutex_);
            fm->calls_.push_back(std::move(call));
            fm->changed_.notify_all();
        }
        // Replying after the call is recorded means a caller that has its answer can count on the
        // call being in calls_.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void stop() {
        if (thread_.joinable()) {
            // The quit is queued on the context rather than called directly: a direct quit before
            // g_main_loop_run starts would be lost and the join would hang.
            g_main_context_invoke(context_, +[](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_);
            thread_.join();
        }
        if (loop_) g_main_loop_unref(loop_);
        if (context_) g_main_context_unref(context_);
        loop_ = nullptr;
        context_ = nullptr;
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    guint owner_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false, failed_ = false;
    std::vector<std::vector<std::string>> calls_;
};

} // namespace ql::test

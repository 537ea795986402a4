#pragma once
// The application object: the wiring of the runtime, the event sink, the main thread, the
// managed states and the platform services. Only src/lib sees it: the command table takes the
// services a body names out of it and passes them in (command_table.h).
#include <any>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "command/command_context.h"
#include "command/main_thread.h"
#include "core/event_sink.h"
#include "core/fatal.h"
#include "core/runtime.h"
#include "lib/turn_queue.h"

namespace ql {

class App {
public:
    App(Runtime& runtime, EventSink& events, MainThread& main_thread)
        : runtime_(runtime), events_(events), main_(main_thread), ordered_(asio::make_strand(runtime.io())),
          blocking_(asio::make_strand(runtime.blocking_pool())), context_{runtime_, events_, main_, ordered_, config_turns_} {}

    CommandContext& context() { return context_; }

    Runtime& runtime() { return runtime_; }
    EventSink& events() { return events_; }
    MainThread& main_thread() { return main_; }
    // Runs tasks one after another in the order they were started: the session input commands
    // go through it so that keystrokes reach a session in the order they were typed.
    OrderedExecutor& ordered_executor() { return ordered_; }
    // The blocking pool, one job at a time in the order given: the commands that wait on the
    // keyring or on disk flushes run here, keeping their order among themselves.
    asio::strand<asio::thread_pool::executor_type>& blocking_executor() { return blocking_; }

    // The turns of the commands that read or write the configuration, in arrival order.
    TurnQueue& config_turns() { return config_turns_; }

    // Places the single instance of T (a managed state or a platform service).
    template <class T>
    void place(std::shared_ptr<T> instance) {
        std::lock_guard lock(mutex_);
        slots_[std::type_index(typeid(T))] = std::move(instance);
    }

    // The placed instance, or null.
    template <class T>
    std::shared_ptr<T> find() const {
        std::lock_guard lock(mutex_);
        auto it = slots_.find(std::type_index(typeid(T)));
        if (it == slots_.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

    // The placed instance; asking for one never placed is a broken invariant.
    template <class T>
    T& state() const {
        auto p = find<T>();
        if (!p) fatal("state not managed for type " + type_name(typeid(T)));
        return *p;
    }

private:
    // The readable name of a type ("ql::SftpManager"), else its mangled one.
    static std::string type_name(const std::type_info& type) {
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
        return status == 0 && readable ? std::string(readable.get()) : std::string(type.name());
    }

    Runtime& runtime_;
    EventSink& events_;
    MainThread& main_;
    OrderedExecutor ordered_;
    asio::strand<asio::thread_pool::executor_type> blocking_;
    CommandContext context_;
    TurnQueue config_turns_;
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::any> slots_;
};

// Places the managed states (sessions, the start folder, then SFTP sessions) under the application.
void setup_app_state(App& app);

// Before any thread starts: buffers of a MiB and more go back to the system when freed (output
// batches and transfer chunks are smaller and keep being reused).
// The allocator otherwise keeps them in the arena of the thread that freed them, and a large
// configuration (ten thousand servers: a few MiB of text per copy) loaded on each blocking thread
// in turn left about 20 MiB behind on each.
void return_large_buffers_when_freed();

} // namespace ql

#pragma once
// An in-process application for tests: the real runtime, dispatcher and managed states, with a
// main thread that runs posted work at once and a sink of the test's choice.
#include <chrono>
#include <future>
#include <memory>

#include "support/recording_sink.h"
#include "core/runtime.h"
#include "lib/app.h"
#include "lib/dispatcher.h"

namespace ql::test {

class InlineMainThread final : public MainThread {
public:
    void post(std::function<void()> fn) override { fn(); }
};

template <class Sink = RecordingSink>
struct TestApp {
    Sink sink;
    InlineMainThread main_thread;
    Runtime runtime;
    App app{runtime, sink, main_thread};

    TestApp() { setup_app_state(app); }
    // The workers stop first: a session's pump may still be running, and it uses the states.
    ~TestApp() { runtime.shutdown(); }

    // Runs a command through the dispatcher and waits for its answer.
    Result<Json> call(const std::string& name, Json args, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto future = promise->get_future();
        dispatch(app, Invocation{name, std::move(args), "main", Responder([promise](Result<Json> r) {
                                     promise->set_value(std::move(r));
                                 })});
        if (future.wait_for(timeout) != std::future_status::ready) return err("test: no answer in time");
        return future.get();
    }
};

} // namespace ql::test

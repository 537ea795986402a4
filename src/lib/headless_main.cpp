// quorlane-headless: the real dispatcher driven by JSON lines, for tests in any language.
// In:  {"id": N, "cmd": "name", "args": {...}}            one per line
// Out: {"id": N, "ok": reply} | {"id": N, "err": "text"}  one per call
//      {"event": "name", "payload": ...}                   one per event, in emission order
// At end of input it waits for the pending replies, then exits 0.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/json_bounded.h"
#include "core/json_text.h"
#include "core/json_value.h"
#include "core/limits.h"
#include "core/runtime.h"
#include "lib/app.h"
#include "lib/dispatcher.h"

namespace {

using ql::Json;

class LineWriter {
public:
    void write(const Json& line) {
        std::string text = ql::json_dump(line);
        text.push_back('\n');
        put(text);
    }
    // {"id": N, "ok": reply} | {"id": N, "err": "text"}, the reply written straight into the line.
    void write_reply(const Json& id, const ql::Result<Json>& outcome) {
        std::string text = "{\"id\":";
        ql::json_dump_append(text, id);
        if (outcome) {
            text += ",\"ok\":";
            ql::json_dump_append(text, *outcome);
        } else {
            text += ",\"err\":";
            ql::json_dump_append(text, Json(outcome.error()));
        }
        text += "}\n";
        put(text);
    }

private:
    void put(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    std::mutex mutex_;
};

class LineSink final : public ql::EventSink {
public:
    explicit LineSink(LineWriter& out) : out_(out) {}
    void emit(std::string_view name, Json payload) override {
        // One lock around building and writing keeps emission order.
        std::lock_guard lock(order_);
        out_.write(Json{{"event", name}, {"payload", std::move(payload)}});
    }

private:
    LineWriter& out_;
    std::mutex order_;
};

class QueueMainThread final : public ql::MainThread {
public:
    void post(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        ready_.notify_one();
    }

    // Runs posted work until stop_when() holds with nothing queued.
    template <class Pred>
    void run(Pred stop_when) {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return !queue_.empty() || stop_when(); });
            if (queue_.empty()) return;
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    void wake() {
        { std::lock_guard lock(mutex_); }
        ready_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
};

void usage() {
    std::fputs("usage: quorlane-headless [--limit name=ms]...\n", stderr);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    ql::return_large_buffers_when_freed();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--limit" && i + 1 < argc) {
            if (!ql::set_time_limit_override(argv[++i])) usage();
        } else {
            usage();
        }
    }

    LineWriter out;
    LineSink sink(out);
    QueueMainThread main_thread;
    ql::Runtime runtime;
    ql::App app(runtime, sink, main_thread);
    ql::setup_app_state(app);

    std::atomic<long> pending{0};
    std::atomic<bool> input_done{false};

    auto handle_line = [&](const std::string& line) {
        // Nesting is bounded while parsing: the copies and the dump of the reply recurse per level.
        Json request = ql::json_parse_bounded(line).value_or(Json());
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            out.write(Json{{"id", request.is_object() && request.contains("id") ? request["id"] : Json()},
                           {"err", "bad request line: expected {\"id\", \"cmd\", \"args\"}"}});
            return;
        }
        Json id = request.value("id", Json());
        Json args = request.contains("args") ? std::move(request["args"]) : Json::object();
        ++pending;
        ql::Responder responder([&, id](ql::Result<Json> outcome) {
            out.write_reply(id, outcome);
            --pending;
            main_thread.wake();
        });
        ql::dispatch(app, ql::Invocation{request["cmd"].get<std::string>(), std::move(args), "main", responder});
    };

    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            main_thread.post([&handle_line, line] { handle_line(line); });
        }
        main_thread.post([&] { input_done = true; });
    });

    main_thread.run([&] { return input_done.load() && pending.load() == 0; });
    reader.join();
    std::fflush(stdout);
    // Sessions may still hold threads and children; the process ends here all the same.
    _exit(0);
}

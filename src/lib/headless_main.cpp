// quorlane-headless: the real dispatcher driven by JSON lines, for tests in any language.
// In:  {"id": N, "cmd": "name", "args": {...}}            one per line
// Out: {"id": N, "ok": reply} | {"id": N, "err": "text"}  one per call
//      {"event": "name", "payload": ...}                   one per event, in emission order
// At end of input it waits for the pending replies, then exits 0.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "core/json_bounded.h"
#include "core/limits.h"
#include "core/runtime.h"
#include "core/wipe.h"
#include "lib/app.h"
#include "store/config_file.h"
#include "lib/dispatcher.h"
#include "platform/core_dumps.h"

namespace {

using ql::Json;

class LineWriter {
public:
    void write(const Json& line) {
        std::string text = ql::json_dump(line);
        text.push_back('\n');
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

private:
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

// One input line; its bytes are wiped when the last holder lets it go.
struct InputLine {
    std::string text;
    InputLine() = default;
    InputLine(const InputLine&) = delete;
    InputLine& operator=(const InputLine&) = delete;
    ~InputLine() { ql::wipe_string(text); }
};

void usage() {
    std::fputs("usage: quorlane-headless [--limit name=ms]...\n", stderr);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    ql::keep_secrets_out_of_core_dumps(); // before any thread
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
    // A save killed midway leaves its temporary beside the file: gone before it can pile up.
    asio::post(runtime.blocking_pool(), ql::remove_config_leftovers);

    std::atomic<long> pending{0};
    std::atomic<bool> input_done{false};

    auto handle_line = [&](std::string& line) {
        // A line may carry passwords: parsed without leaving copies (nesting bounded), then wiped
        // at once; what is left of the request once its arguments are taken is wiped too.
        Json request = ql::json_parse_secret(line).value_or(Json());
        ql::wipe_string(line);
        ql::ScopedJsonWipe wipe_request(request);
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            out.write(Json{{"id", request.is_object() && request.contains("id") ? request["id"] : Json()},
                           {"err", "bad request line: expected {\"id\", \"cmd\", \"args\"}"}});
            return;
        }
        Json id = request.value("id", Json());
        Json args = request.contains("args") ? std::move(request["args"]) : Json::object();
        ++pending;
        ql::Responder responder([&, id](ql::Result<Json> outcome) {
            if (outcome) out.write(Json{{"id", id}, {"ok", std::move(*outcome)}});
            else out.write(Json{{"id", id}, {"err", std::move(outcome.error())}});
            --pending;
            main_thread.wake();
        });
        ql::dispatch(app, ql::Invocation{request["cmd"].get<std::string>(), std::move(args), "main", responder});
    };

    // The hand-over's library calls bound before the first line: a lazy binding saves the vector
    // registers, which may hold the line just copied, on the reader's stack.
    main_thread.post([] {});

    // Reads stdin itself (no stream buffer keeps old lines) and hands each line over in a buffer
    // of its own that is wiped once it was handled.
    std::thread reader([&] {
        std::vector<char> chunk(64 * 1024);
        std::string partial; // an unfinished line, grown only through a wiped copy
        auto deliver = [&](std::string_view head, std::string_view tail) {
            auto line = std::make_shared<InputLine>();
            line->text.reserve(head.size() + tail.size());
            line->text.append(head).append(tail);
            if (line->text.find_first_not_of(" \t\r") == std::string::npos) return;
            main_thread.post([&handle_line, line] { handle_line(line->text); });
        };
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::string_view data(chunk.data(), static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = data.find('\n')) != std::string_view::npos;) {
                deliver(partial, data.substr(0, nl));
                ql::wipe_string(partial);
                data.remove_prefix(nl + 1);
            }
            if (!data.empty()) {
                if (partial.size() + data.size() > partial.capacity()) {
                    std::string larger;
                    larger.reserve(std::max(partial.capacity() * 2, partial.size() + data.size()));
                    larger.append(partial);
                    ql::wipe_string(partial);
                    partial = std::move(larger);
                }
                partial.append(data);
            }
            ql::wipe_bytes(chunk.data(), static_cast<std::size_t>(n));
        }
        if (!partial.empty()) deliver(partial, {});
        ql::wipe_string(partial);
        main_thread.post([&] { input_done = true; });
    });

    main_thread.run([&] { return input_done.load() && pending.load() == 0; });
    reader.join();
    std::fflush(stdout);
    // Sessions may still hold threads and children; the process ends here all the same.
    _exit(0);
}

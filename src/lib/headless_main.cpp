// quorlane-headless: the real dispatcher driven by JSON lines, for tests in any language.
// In:  {"id": N, "cmd": "name", "args": {...}}            one per line
// Out: {"id": N, "ok": reply} | {"id": N, "err": "text"}  one per call
//      {"event": "name", "payload": ...}                   one per event, in emission order
// At end of input it waits for the pending replies, then exits 0.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/fd.h"
#include "core/json_bounded.h"
#include "core/json_text.h"
#include "core/limits.h"
#include "core/runtime.h"
#include "core/wipe.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "platform/core_dumps.h"
#include "store/config_file.h"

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
        if (outcome && ql::is_json_text(*outcome)) {
            // A written reply (a listing of a hundred thousand entries) goes out as it is.
            text += ",\"ok\":";
            const std::string& reply = ql::json_text_of(*outcome);
            std::lock_guard lock(mutex_);
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fwrite(reply.data(), 1, reply.size(), stdout);
            std::fputs("}\n", stdout);
            std::fflush(stdout);
            return;
        }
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

// One input line; its bytes are wiped when it goes.
struct InputLine {
    std::string text;
    InputLine() = default;
    InputLine(const InputLine&) = delete;
    InputLine& operator=(const InputLine&) = delete;
    ~InputLine() { ql::wipe_string(text); }
};

// The main thread: runs the posted work and reads the input, from one poll over both, so a
// line reaches the dispatcher without another thread in between (as a page's call reaches the
// desktop program's main thread).
class QueueMainThread final : public ql::MainThread {
public:
    QueueMainThread() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    QueueMainThread(const QueueMainThread&) = delete;
    QueueMainThread& operator=(const QueueMainThread&) = delete;

    void post(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        wake();
    }

    void wake() {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }
    // A call was answered: the loop looks again only once the input has ended (it may be done).
    void answered() {
        if (input_ended_.load()) wake();
    }

    // Hands each input line to on_line (in a buffer of its own, wiped once it was handled: a line
    // may carry passwords) and runs posted work, in the order they come, until the input has ended
    // and stop_when() holds with nothing queued. A last line without its line feed is a line too.
    // The input is read with read() (no stream buffer keeps old lines), and what was read is wiped.
    template <class OnLine, class Pred>
    void run(OnLine on_line, Pred stop_when) {
        std::vector<char> chunk(64 * 1024);
        std::string partial; // an unfinished line, grown only through a wiped copy
        auto deliver = [&](std::string_view head, std::string_view tail) {
            InputLine line;
            line.text.reserve(head.size() + tail.size());
            line.text.append(head).append(tail);
            on_line(line.text);
        };
        bool input_open = true;
        for (;;) {
            run_posted();
            if (!input_open && stop_when() && queue_empty()) return;
            pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            if (::poll(fds, input_open ? 2 : 1, -1) < 0) continue;
            if (fds[0].revents) {
                std::uint64_t n;
                while (::read(wake_.get(), &n, sizeof n) > 0) {}
            }
            if (!input_open || !fds[1].revents) continue;
            const ssize_t got = ::read(STDIN_FILENO, chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                input_open = false;
                input_ended_ = true;
                if (!partial.empty()) deliver(partial, {});
                ql::wipe_string(partial);
                continue;
            }
            std::string_view data(chunk.data(), static_cast<std::size_t>(got));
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
            ql::wipe_bytes(chunk.data(), static_cast<std::size_t>(got));
        }
    }

private:
    void run_posted() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }
    bool queue_empty() {
        std::lock_guard lock(mutex_);
        return queue_.empty();
    }

    const ql::Fd wake_;
    std::atomic<bool> input_ended_{false};
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

void usage() {
    std::fputs("usage: quorlane-headless [--limit name=ms]...\n", stderr);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    ql::keep_secrets_out_of_core_dumps(); // before any thread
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
    // A save killed midway leaves its temporary beside the file: gone before it can pile up.
    asio::post(runtime.blocking_pool(), ql::remove_config_leftovers);

    std::atomic<long> pending{0};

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
            out.write_reply(id, outcome);
            --pending;
            main_thread.answered();
        });
        ql::dispatch(app, ql::Invocation{request["cmd"].get<std::string>(), std::move(args), "main", responder});
    };

    main_thread.run(
        [&](std::string& line) {
            if (line.find_first_not_of(" \t\r") != std::string::npos) handle_line(line);
        },
        [&] { return pending.load() == 0; });
    std::fflush(stdout);
    // Sessions may still hold threads and children; the process ends here all the same.
    _exit(0);
}

// An SFTP session on the live connection of a busy terminal session: both run at once on one
// SSH connection and neither stalls the other.
#include <atomic>
#include <mutex>
#include <random>

#include "core/base64.h"
#include "lib/app.h"
#include "session/session_manager.h"
#include "sftp_test_env.h"
#include "ssh/live_registry.h"
#include "ssh/ssh_session_start.h"
#include "store/scoped_env.h"
#include "support/test_app.h"

namespace ql::test {
namespace {

// Counts each session's terminal output.
class CountingSink final : public EventSink {
public:
    // Atomic because the test thread polls it while the session's output is still being counted.
    std::atomic<std::size_t> bytes{0};
    // Decodes the base64 payload first, so the count is of raw terminal bytes; other events and
    // undecodable payloads add nothing.
    void emit(std::string_view name, Json payload) override {
        if (name != "ssh-data") return;
        if (auto b = base64_decode(payload["b64"].get<std::string>())) bytes += b->size();
    }
};

TEST(SharedConnection, SftpAndATerminalShareOneLiveConnection) {
    TempProfile profile;
    ScopedEnv env(profile.env());
    SftpServer server;
    fs::path dir = user_dir(server.sshd, "sftp-shared");
    TestApp<CountingSink> t;

    ConnectParams p;
    p.host = "127.0.0.1";
    p.port = server.sshd.port();
    p.user = server.sshd.user();
    p.auth = "key";
    p.keyPath = server.key.string();
    p.passphrase = "";
    p.serverId = "srv-shared";
    // `yes` repeats its argument without end, so the terminal floods until the session is closed.
    p.startup = "yes 0123456789abcdef";
    auto started = asio::co_spawn(t.runtime.io(), start_ssh_session(t.app.context(), t.app.state<SessionManager>(), p), asio::use_future).get();
    ASSERT_TRUE(started) << started.error();
    // Waits at most 500 × 10 ms, about 5 s, for 2 MiB of output, so the transfer starts against a
    // terminal that is already flooding.
    for (int i = 0; i < 500 && t.sink.bytes < (2u << 20); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(t.sink.bytes.load(), 2u << 20) << "the terminal is busy";

    // Found by the serverId given in the connect parameters above; the SFTP channel then opens on
    // that handle instead of signing in anew.
    auto live = find_live_connection("srv-shared");
    ASSERT_TRUE(live);
    auto client = asio::co_spawn(t.runtime.io(), open_sftp_channel(*live->handle), asio::use_future).get();
    ASSERT_TRUE(client) << client.error();

    std::string data(24u << 20, '\0');
    std::mt19937 gen(3);
    for (auto& c : data) c = char(gen());
    const std::string path = (dir / "shared.bin").string();
    // Captures by reference, so the lambda and these locals must outlive the coroutine; the
    // blocking get() below ensures that.
    auto roundtrip = [&]() -> Task<Result<std::string>> {
        auto opened = co_await (*client)->open_write(path);
        auto f = CO_TRY(std::move(opened));
        auto w = co_await f->write(data);
        CO_TRY(std::move(w));
        auto c = co_await f->close();
        CO_TRY(std::move(c));
        auto reopened = co_await (*client)->open_read(path);
        auto r = CO_TRY(std::move(reopened));
        std::string back;
        for (;;) {
            // Asks for up to 256 KiB at a time; an empty piece marks the end of the file, so 24
            // MiB takes at least 96 non-empty reads.
            auto piece = co_await r->read(262144);
            auto bytes = CO_TRY(std::move(piece));
            if (bytes.empty()) break;
            back += bytes;
        }
        co_return back;
    };
    const std::size_t before = t.sink.bytes;
    auto back = asio::co_spawn(t.runtime.io(), roundtrip(), asio::use_future).get();
    // Output counted only across the roundtrip: a stalled terminal would leave this near zero.
    const std::size_t during = t.sink.bytes - before;
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(*back == data) << "every byte through the shared connection";
    EXPECT_GT(during, 1u << 20) << "the terminal kept flowing while SFTP ran";
    std::this_thread::sleep_for(200ms);
    // Both sides count from the same baseline, so this holds only if more output arrived during
    // the sleep.
    EXPECT_GT(t.sink.bytes - before, during) << "and after it";

    // Many small requests while the terminal floods.
    for (int i = 0; i < 50; ++i) {
        auto a = asio::co_spawn(t.runtime.io(), (*client)->stat(path), asio::use_future).get();
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(a->size, data.size());
    }

    // The client goes before the connection reference it was opened from, and the terminal session
    // is closed last.
    client->reset();
    live.reset();
    if (auto h = t.app.state<SessionManager>().take(*started)) h->send(SessionInput{SessionInput::Close{}});
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
} // namespace ql::test

// SSH terminal sessions through quorlane-headless against a real loopback sshd.
#include <fmt/format.h>
#include <sys/stat.h>

#include <regex>

#include "sshsess_support.h"

namespace ql::test {
namespace {

// The server is shared by the whole suite, while each test has its own profile and client, so what
// one test stores in its profile does not reach the next. The client is declared after the profile
// because it is started with that profile's environment.
class SshSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shared_ = new SharedSshd(); }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    static SharedSshd* shared_;

    TempProfile profile;
    HeadlessClient client{profile.env()};

    Json params() const { return key_params(shared_->sshd, shared_->key); }
    // A failed connect is recorded and gives an empty id, so a test that needs the session asserts
    // on the id before using it.
    std::string connect(Json p) {
        auto r = client.call("ssh_connect", {{"params", std::move(p)}}, 30s);
        EXPECT_TRUE(r.ok) << r.error();
        if (!r.ok) return {};
        return r.value.get<std::string>();
    }
    std::size_t count_events(std::string_view name) const {
        std::size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const auto& e : client.events()) n += e["event"] == name;
        return n;
    }
};
SharedSshd* SshSession::shared_ = nullptr;

TEST_F(SshSession, EchoesAndReportsAFirstKeyOnlyOnce) {
    const std::string id = connect(params());
    ASSERT_EQ(id.size(), 36u);
    ASSERT_EQ(count_events("ssh-first-key"), 1u);
    const Json first = [&] {
        for (const auto& e : client.events())
            if (e["event"] == "ssh-first-key") return e["payload"];
        return Json();
    }();
    EXPECT_EQ(first["host"], "127.0.0.1");
    EXPECT_EQ(first["port"], shared_->sshd.port());
    // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits per base64 character that takes 43
    // characters once the padding is left off.
    EXPECT_TRUE(std::regex_match(first["fingerprint"].get<std::string>(), std::regex("SHA256:[A-Za-z0-9+/]{43}")));
    // The page's text: host, port, fingerprint, in that order.
    EXPECT_EQ(first.dump(), fmt::format(R"({{"host":"127.0.0.1","port":{},"fingerprint":"{}"}})", shared_->sshd.port(),
                                        first["fingerprint"].get<std::string>()));

    // The shell works out the sum, so "hello-42" can only come from the command's output. The echo
    // of the typed line still shows the expression. The other tests use sums for the same reason.
    type(client, id, "echo hello-$((6*7))\n");
    EXPECT_TRUE(wait_output(client, id, "hello-42")) << session_output(client, id);

    // Uses the same client and profile, so the key accepted for the first session is already
    // known.
    const std::string again = connect(params());
    EXPECT_NE(again, id);
    EXPECT_EQ(count_events("ssh-first-key"), 1u) << "a known host is not reported again";

    type(client, id, "exit\n");
    EXPECT_EQ(closed_reason(client, id), "eof");
    // The entry goes right after "ssh-closed".
    std::string after;
    // The event can be seen shortly before the entry is removed, so a send may still succeed for a
    // moment. The loop allows about 2 s for it.
    for (int i = 0; i < 100 && after != "no such session"; ++i) {
        after = client.call("ssh_send", {{"sessionId", id}, {"b64", "eA=="}}).error();
        if (after != "no such session") std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(after, "no such session");

    ASSERT_TRUE(client.call("ssh_disconnect", {{"sessionId", again}}).ok);
    EXPECT_EQ(closed_reason(client, again), "disconnected");
}

TEST_F(SshSession, ServerSideKillGivesClosed) {
    const std::string id = connect(params());
    ASSERT_FALSE(id.empty());
    // The shell's parent is the server's process for this connection.
    type(client, id, "kill -9 $PPID\n");
    // SIGKILL gives the server process no chance to report the shell's end, so the reason is
    // "closed" and not the "eof" of a normal exit.
    EXPECT_EQ(closed_reason(client, id), "closed");
}

TEST_F(SshSession, TypesTheFolderAndTheStartupCommand) {
    const fs::path base = make_temp_dir("sshsess-cwd");
    // The name holds blanks, an apostrophe and a command substitution. If it were typed without
    // proper quoting, the shell would run the touch or end up in another folder.
    const fs::path folder = base / "it's $(touch pwned) here";
    fs::create_directories(folder);
    ::chmod(base.c_str(), 0755);
    ::chmod(folder.c_str(), 0777);
    Json p = params();
    // The blanks around the folder and the command must not become part of what is used; the pwd
    // check below would fail if they did.
    p["cwd"] = "  " + folder.string() + "  ";
    p["startup"] = "  echo started-$((1+1)); pwd  ";
    const std::string id = connect(p);
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(wait_output(client, id, "started-2")) << session_output(client, id);
    // The newline in front and the CR LF behind match only a line that is nothing but the path, as
    // pwd prints it, and not a prompt or a typed command that contains it.
    EXPECT_TRUE(wait_output(client, id, "\n" + folder.string() + "\r\n")) << session_output(client, id);
    // A login shell starts in the home folder, so a touch that ran while the cd was being typed
    // would leave its file there.
    EXPECT_FALSE(fs::exists(fs::path(shared_->sshd.user() == "root" ? "/root" : "/home/" + shared_->sshd.user()) / "pwned"));
    ASSERT_TRUE(client.call("ssh_disconnect", {{"sessionId", id}}).ok);
    EXPECT_EQ(closed_reason(client, id), "disconnected");
    fs::remove_all(base);
}

TEST_F(SshSession, TmuxPresetIsTyped) {
    const fs::path out = make_temp_dir("sshsess-tmux");
    ::chmod(out.c_str(), 0777);
    const std::string socket = (out / "tmux.sock").string();
    Json p = params();
    // Its own server socket, so no tmux of anyone else is touched; the options are read back
    // into a file from inside the session, then the server ends.
    p["startup"] = fmt::format(" tmux -S {} new-session  ", socket);
    p["applyQuorPreset"] = true;
    const std::string id = connect(p);
    ASSERT_FALSE(id.empty());
    // Waits for the preset's text to show up before the next command is typed.
    EXPECT_TRUE(wait_output(client, id, "set -ga terminal-overrides ',*:Tc'")) << session_output(client, id);
    const fs::path report = out / "options";
    // The options go to a file because tmux redraws the screen, which makes its terminal output
    // hard to match. The server is killed last, after both answers are written.
    type(client, id,
         fmt::format("tmux -S {0} show -g mouse > {1}; tmux -S {0} show -g escape-time >> {1}; tmux -S {0} kill-server\n",
                     socket, report.string()));
    // The escape-time line is appended second, so once it is there the mouse line is too.
    for (int i = 0; i < 200 && read_file(report).find("escape-time") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(read_file(report), "mouse on\nescape-time 0\n");
    ASSERT_TRUE(client.call("ssh_disconnect", {{"sessionId", id}}).ok);
    // Any reason is accepted, as long as the session ends.
    EXPECT_TRUE(closed_reason(client, id));
    fs::remove_all(out);
}

TEST_F(SshSession, BadArgumentsConnectNowhere) {
    auto missing = client.call("ssh_connect", Json::object());
    EXPECT_EQ(missing.error(), "invalid args `params` for command `ssh_connect`: command ssh_connect missing required key params");
    auto no_host = client.call("ssh_connect", {{"params", {{"user", "u"}, {"auth", "key"}}}});
    EXPECT_EQ(no_host.error(), "invalid args `params` for command `ssh_connect`: missing field `host`");
    // Both calls are refused before any session exists, so no event may come out of them.
    EXPECT_TRUE(client.events().empty());
}

TEST_F(SshSession, StartsWithoutATerminalWhenTheServerRefusesIt) {
    // A separate server, so that refusing terminals does not affect the tests on the shared one.
    // It accepts the shared key, so no second key is needed.
    SshdOptions options;
    options.extra_config = {"PermitTTY no"};
    SshdFixture no_tty(options);
    no_tty.authorize(read_file(shared_->key.string() + ".pub"));
    const std::string id = connect(key_params(no_tty, shared_->key));
    ASSERT_FALSE(id.empty());
    type(client, id, "echo notty-$((2+3))\n");
    EXPECT_TRUE(wait_output(client, id, "notty-5")) << session_output(client, id);
    type(client, id, "exit\n");
    EXPECT_EQ(closed_reason(client, id), "eof");
}

TEST_F(SshSession, ForwardCarriesTrafficBothWaysAndEndsWithTheSession) {
    EchoServer echo;
    const std::uint16_t local = free_port();
    // A port someone else holds.
    std::uint16_t taken = 0;
    // Stays open for the whole test, so the second forward cannot bind this port.
    const int holder = listen_loopback(taken);

    Json p = params();
    // One forward that works and one that cannot: the failure must be reported in the terminal
    // without stopping the session or the other forward.
    p["forwards"] = Json::array({Json{{"localPort", local}, {"remoteHost", "127.0.0.1"}, {"remotePort", echo.port()}},
                                 Json{{"localPort", taken}, {"remoteHost", "127.0.0.1"}, {"remotePort", echo.port()}}});
    const std::string id = connect(p);
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(wait_output(client, id,
                            fmt::format("\x1b[90m[forward] localhost:{} \u2192 127.0.0.1:{}\x1b[0m\r\n", local, echo.port())))
        << session_output(client, id);
    EXPECT_TRUE(wait_output(client, id,
                            fmt::format("\x1b[90m[forward] localhost:{} FAILED: Address already in use (os error 98)\x1b[0m\r\n",
                                        taken)))
        << session_output(client, id);

    // Several clients at once, each a megabyte each way, each half-closing before the answer ends.
    std::string payload;
    // Each number takes 8 bytes, so 1 MiB is 131072 of them, and a block that is lost or out of
    // place changes the text.
    for (int i = 0; payload.size() < (1u << 20); ++i) payload += fmt::format("{:08}", i);
    std::vector<std::thread> clients;
    // Sized before the threads start, so each writes only its own element and no lock is needed.
    std::vector<std::string> answers(4);
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            int fd = connect_loopback(local);
            // The answer stays empty, so the comparison after the join reports the failed
            // connection.
            if (fd < 0) return;
            answers[c] = round_trip(fd, payload);
            ::close(fd);
        });
    }
    for (auto& t : clients) t.join();
    // Compared inside EXPECT_TRUE so that a failure prints a size and not two megabytes of digits.
    for (const auto& got : answers) EXPECT_TRUE(got == payload) << "got " << got.size() << " bytes";

    // The shell still works beside the forward.
    type(client, id, "echo beside-$((3*3))\n");
    EXPECT_TRUE(wait_output(client, id, "beside-9"));

    // Left idle over the disconnect to show that the session's end also cuts connections that are
    // in use.
    const int open_conn = connect_loopback(local);
    ASSERT_GE(open_conn, 0);
    ASSERT_TRUE(client.call("ssh_disconnect", {{"sessionId", id}}).ok);
    EXPECT_EQ(closed_reason(client, id), "disconnected");
    // The open connection is cut and the port is free again.
    char c;
    // Blocks until the connection ends: 0 is an orderly close and a negative value a reset. One
    // received byte would fail the check.
    EXPECT_LE(::recv(open_conn, &c, 1, 0), 0);
    ::close(open_conn);
    int again = -1;
    // The listener may outlive the close event for a moment, so connecting is tried for about 2 s
    // until it is refused.
    for (int i = 0; i < 100; ++i) {
        again = connect_loopback(local);
        if (again < 0) break;
        ::close(again);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LT(again, 0) << "the listener is gone after the session";
    ::close(holder);
}

} // namespace
} // namespace ql::test

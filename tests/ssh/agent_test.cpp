/*
 * Signs in to an sshd fixture through ssh-agent sockets and checks success or the exact error
 * text. The suite makes the keys once and authorizes rsa and ed25519 on the server, but not
 * stranger. agent_hop puts a socket path into the test environment, and t.connect then signs in
 * through that socket. FakeAgent answers from its own thread with scripted bytes; some scripts
 * relay signing to a real agent through ask(). What those scripts record is read back by the test
 * thread once the connect has returned.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "core/fd.h"
#include "ssh/agent_protocol.h"
#include "ssh/connect_chain.h"
#include "ssh/wire.h"
#include "ssh_test_env.h"
#include "support/sshd_fixture.h"
#include "support/temp_profile.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

int connect_unix(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// An agent of our own on a Unix socket: each request goes to `answer`, which returns the raw
// bytes to send back (framing included, so a test can send what a real agent never would).
class FakeAgent {
public:
    using Answer = std::function<Bytes(const Bytes& request)>;
    // The socket is already listening when the constructor returns, so a client can connect at
    // once and wait in the backlog until serve() accepts it.
    explicit FakeAgent(Answer answer) : answer_(std::move(answer)) {
        dir_ = make_temp_dir("fake-agent");
        path_ = (dir_ / "agent.sock").string();
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path_.c_str());
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd_, 8);
        // Started last, because serve() reads listen_fd_ and answer_ from the new thread.
        thread_ = std::thread([this] { serve(); });
    }
    // On Linux the shutdown makes a blocked accept() fail, which ends serve(). The descriptor is
    // closed only after the join, so its number cannot be reused while the thread still accepts on
    // it. The join also waits for a connection in progress to end.
    ~FakeAgent() {
        ::shutdown(listen_fd_, SHUT_RDWR);
        thread_.join();
        ::close(listen_fd_);
        fs::remove_all(dir_);
    }
    const std::string& path() const { return path_; }

private:
    // Takes one connection at a time and answers its requests in turn. A failing accept() is the
    // one way out of the thread; the inner breaks only drop the current client.
    void serve() {
        for (;;) {
            int c = ::accept(listen_fd_, nullptr, nullptr);
            if (c < 0) return;
            for (;;) {
                auto request = agent::read_message(c);
                if (!request) break;
                auto reply = answer_(*request);
                // An empty answer hangs up without replying.
                if (reply.empty() || !write_all(c, reply)) break;
                // A reply shorter than it announces ends the connection, as a crashed agent would.
                wire::Reader r(reply);
                // The announced length leaves out its own four bytes. A reply announcing 100 but
                // holding 5 bytes in all gives 104 != 5, so the client reads end of file next. A
                // non-empty answer therefore needs at least these four bytes.
                if (*r.u32() + 4 != reply.size()) break;
            }
            ::close(c);
        }
    }
    Answer answer_;
    fs::path dir_;
    std::string path_;
    int listen_fd_ = -1;
    std::thread thread_;
};

// One round trip to a real agent.
Bytes ask(const std::string& socket, const Bytes& body) {
    int fd = connect_unix(socket);
    if (!write_all(fd, agent::frame(body))) {
        ::close(fd);
        return {};
    }
    auto reply = agent::read_message(fd);
    ::close(fd);
    // The reply comes back without its length prefix, which is why relay_sign frames it again. A
    // failed exchange gives an empty vector.
    return reply ? *reply : Bytes{};
}

std::vector<agent::Identity> identities_of(const std::string& socket) {
    return agent::parse_identities_answer(ask(socket, {agent::kRequestIdentities})).value();
}

// The server and the keys are shared by the suite, while each test gets its own SshTestEnv and so
// its own agent socket setting.
class AgentSignIn : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_ = new fs::path(make_temp_dir("agent-keys"));
        sshd_ = new SshdFixture();
        for (auto name : {"rsa", "ed25519"}) sshd_->authorize(read_file(make_key(*keys_, name, name).string() + ".pub"));
        // Made but never authorized, so the server refuses it wherever an agent offers it.
        make_key(*keys_, "stranger", "ed25519");
    }
    static void TearDownTestSuite() {
        delete sshd_;
        fs::remove_all(*keys_);
        delete keys_;
    }
    // Also changes t.env, so the parameters belong to the latest call: connect with them before
    // calling this again for another agent.
    ConnectParams agent_hop(const std::string& socket) {
        ConnectParams p;
        p.host = "127.0.0.1";
        p.port = sshd_->port();
        p.user = sshd_->user();
        p.auth = "agent";
        t.env.agent_socket = socket;
        return p;
    }
    static fs::path key(const std::string& name) { return *keys_ / name; }
    static inline SshdFixture* sshd_ = nullptr;
    static inline fs::path* keys_ = nullptr;
    SshTestEnv t;
};

TEST_F(AgentSignIn, RealAgentWithRsaAndEd25519Keys) {
    for (auto name : {"rsa", "ed25519"}) {
        SshAgentFixture agent;
        agent.add(key("stranger")); // refused first, then the right key
        agent.add(key(name));
        auto r = t.connect(agent_hop(agent.socket()));
        EXPECT_TRUE(r) << name << ": " << r.error();
    }
    // A running agent without keys has its own error, distinct from an agent that cannot be
    // reached.
    SshAgentFixture empty;
    auto none = t.connect(agent_hop(empty.socket()));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "ssh-agent has no keys loaded (ssh-add <key>)");
}

// An agent path that does not exist reports the system's error, while an empty one reads as an
// unset variable. Both share the same prefix.
TEST_F(AgentSignIn, MissingAgent) {
    const std::string prefix = "ssh-agent not available (is the 'OpenSSH Authentication Agent' service running?): ";
    auto gone = t.connect(agent_hop((*keys_ / "no-agent.sock").string()));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), prefix + "No such file or directory (os error 2)");
    auto unset = t.connect(agent_hop(""));
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error(), prefix + "SSH_AUTH_SOCK is not set");
}

// A fake agent in front of a real one, for what a real agent does not do.
TEST_F(AgentSignIn, ProtocolErrorsAndTheOrderOfOffers) {
    SshAgentFixture real;
    for (auto name : {"stranger", "ed25519", "rsa"}) real.add(key(name));
    const auto ids = identities_of(real.socket()); // stranger, ed25519, rsa
    // The cases below index ids[0] to ids[2], so the test stops here if a key is absent.
    ASSERT_EQ(ids.size(), 3u);
    auto list_of = [](std::vector<agent::Identity> list) { return agent::frame(agent::identities_answer(list)); };
    // Written on the fake agent's thread and read by the test, hence atomic. The 99 cannot pass
    // for the 0 checked later unless a sign request really arrived.
    std::atomic<int> signs{0};
    std::atomic<std::uint32_t> last_flags{99};

    // Rebuilds the client's sign request and has the real agent answer it. last_flags keeps what
    // the client asked for, even when flags_override makes the real agent sign with something
    // else.
    auto relay_sign = [&](const Bytes& request, std::optional<std::uint32_t> flags_override = std::nullopt) {
        ++signs;
        auto parsed = agent::parse_sign_request(request).value();
        last_flags = parsed.flags;
        auto forwarded = agent::sign_request(parsed.key_blob, parsed.data, flags_override.value_or(parsed.flags));
        return agent::frame(ask(real.socket(), forwarded));
    };

    struct Case {
        std::string name;
        FakeAgent::Answer answer;
        std::string expected; // "" for success
    };
    // Carries a certificate's type name, both in the field and as the blob's first string, over a
    // body that is no certificate.
    agent::Identity cert = ids[1];
    cert.key_type = "ssh-ed25519-cert-v01@openssh.com";
    cert.blob.clear();
    wire::put_string(cert.blob, cert.key_type);
    wire::put_string(cert.blob, "not really a certificate");

    agent::Identity unknown = ids[1];
    unknown.key_type = "ssh-unknown@example.com";
    unknown.blob.clear();
    wire::put_string(unknown.blob, unknown.key_type);
    wire::put_string(unknown.blob, "opaque");
    // An ed25519 blob is 4 + 11 + 4 + 32 = 51 bytes. Half of it, 25, keeps the type name and the
    // key's length but only 6 bytes of the key.
    agent::Identity damaged = ids[1];
    damaged.blob.resize(damaged.blob.size() / 2);

    std::vector<Case> cases;
    cases.push_back({"keys the library cannot read are skipped",
                     [&](const Bytes& r) {
                         return r[0] == agent::kRequestIdentities ? list_of({unknown, damaged, ids[1]}) : relay_sign(r);
                     },
                     ""});
    // A refused listing ends in the same text as an empty one.
    cases.push_back({"listing refused", [&](const Bytes&) { return agent::frame(Bytes{agent::kFailure}); },
                     "ssh-agent has no keys loaded (ssh-add <key>)"});
    // The listing is not empty, so the error speaks of no key accepted rather than none loaded,
    // and no signature is asked for.
    cases.push_back({"certificates only", [&](const Bytes&) { return list_of({cert}); },
                     "authentication failed (agent: no key accepted)"});
    cases.push_back({"refused, accepted, not offered",
                     [&](const Bytes& r) { return r[0] == agent::kRequestIdentities ? list_of({ids[0], ids[1], ids[2]}) : relay_sign(r); },
                     ""});
    // ids[1] is authorized, so a signature is requested and fails; ids[0] is then refused by the
    // server. The final error still carries the earlier agent failure.
    cases.push_back({"sign failure, then refusal",
                     [&](const Bytes& r) {
                         if (r[0] == agent::kRequestIdentities) return list_of({ids[1], ids[0]});
                         ++signs;
                         return agent::frame(Bytes{agent::kFailure});
                     },
                     "authentication failed (agent: no key accepted) (last error: Agent failure)"});
    // The client asks for SHA-512 and gets a valid SHA-256 signature, which has to be reported as
    // a protocol error.
    cases.push_back({"RSA signed with another hash than asked",
                     [&](const Bytes& r) {
                         return r[0] == agent::kRequestIdentities ? list_of({ids[2]}) : relay_sign(r, agent::kFlagRsaSha256);
                     },
                     "authentication failed (agent: no key accepted) (last error: Agent protocol error)"});
    // Only one byte follows the oversized length. Getting a protocol error instead of "early eof"
    // shows that the length is judged before the body is awaited.
    cases.push_back({"listing longer than allowed",
                     [&](const Bytes&) {
                         Bytes b;
                         wire::put_u32(b, agent::kMaxReply + 1);
                         b.push_back(agent::kIdentitiesAnswer);
                         return b;
                     },
                     "ssh-agent error: Agent protocol error"});
    cases.push_back({"listing of exactly the limit",
                     [&](const Bytes&) {
                         // The type byte and a four-byte count of zero, padded with zeros to
                         // exactly kMaxReply: still accepted, and read as an empty list.
                         Bytes body{agent::kIdentitiesAnswer, 0, 0, 0, 0};
                         body.resize(agent::kMaxReply, 0);
                         return agent::frame(body);
                     },
                     "ssh-agent has no keys loaded (ssh-add <key>)"});
    cases.push_back({"listing cut short",
                     [&](const Bytes&) {
                         Bytes b;
                         wire::put_u32(b, 100);
                         b.push_back(agent::kIdentitiesAnswer);
                         return b; // then the connection closes
                     },
                     "ssh-agent error: early eof"});

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        signs = 0;
        // Declared before r, so the connection is destroyed before the fake agent's thread is
        // joined.
        FakeAgent fake(c.answer);
        auto r = t.connect(agent_hop(fake.path()));
        if (c.expected.empty()) {
            EXPECT_TRUE(r) << r.error();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.expected);
        }
        if (c.name == "refused, accepted, not offered") {
            EXPECT_EQ(signs, 1); // the stranger is refused before signing, rsa never offered
            EXPECT_EQ(last_flags, 0u); // ed25519 signs with its own algorithm
        }
        if (c.name == "RSA signed with another hash than asked") { EXPECT_EQ(last_flags, agent::kFlagRsaSha512); }
        if (c.name == "certificates only") { EXPECT_EQ(signs, 0); }
    }
}

} // namespace
} // namespace ql::test

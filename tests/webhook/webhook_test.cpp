// send_webhook against a real loopback endpoint, over HTTP and over HTTPS with a test CA.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "core/base64.h"
#include "support/sshd_fixture.h"
#include "support/temp_profile.h"
#include "support/test_app.h"
#include "webhook/webhook.h"

extern char** environ;

namespace ql {
namespace {

namespace fs = std::filesystem;

// The Python endpoint of tests/fixtures, stopped by pid.
class Endpoint {
public:
    explicit Endpoint(bool tls = false) : dir_(test::make_temp_dir("webhook")) {
        std::vector<std::string> argv{"python3", std::string(QL_FIXTURES_DIR) + "/webhook_server.py", "--dir", dir_.string(),
                                      "--lifetime", "120"};
        if (tls) {
            make_certificates();
            for (const std::string& a : std::vector<std::string>{"--cert", (dir_ / "server.pem").string(), "--key",
                                                                 (dir_ / "server.key").string()})
                argv.push_back(a);
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, "python3", nullptr, nullptr, args.data(), environ) != 0) throw std::runtime_error("spawn");
        // A loaded machine can take seconds to start Python with its TLS module.
        for (int i = 0; i < 1200 && !fs::exists(dir_ / "port"); ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) throw std::runtime_error("webhook endpoint ended at start");
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (!fs::exists(dir_ / "port")) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            throw std::runtime_error("webhook endpoint did not start in 30 s");
        }
        port_ = std::stoi(test::read_file(dir_ / "port"));
    }
    ~Endpoint() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        fs::remove_all(dir_);
    }

    std::string url(std::string_view scheme, std::string_view path) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    fs::path ca() const { return dir_ / "ca.pem"; }

    // The requests received so far.
    std::vector<Json> requests() const {
        std::vector<Json> out;
        std::ifstream in(dir_ / "requests.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
        return out;
    }

private:
    void make_certificates() {
        const auto d = dir_.string();
        test::write_file(dir_ / "ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        const std::vector<std::vector<std::string>> steps{
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj", "/CN=Webhook Test CA", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"},
            {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=localhost"},
            {"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
             "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/ext.cnf"},
        };
        for (const auto& step : steps) {
            std::string output;
            if (test::run_program(step, &output) != 0) throw std::runtime_error("openssl: " + output);
        }
    }

    fs::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

std::string header(const Json& request, std::string_view name) {
    for (const auto& h : request["headers"])
        if (h[0].get<std::string>() == name) return h[1];
    return {};
}

std::string body_of(const Json& request) {
    auto bytes = base64_decode(request["body"].get<std::string>());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<bad base64>");
}

TEST(Webhook, BodyIsTheTextUnderThreeKeys) {
    EXPECT_EQ(webhook_body(""), R"({"content":"","message":"","text":""})");
    EXPECT_EQ(webhook_body("Say \"yes\"\n\u00e9\t/"),
              "{\"content\":\"Say \\\"yes\\\"\\n\u00e9\\t/\",\"message\":\"Say \\\"yes\\\"\\n\u00e9\\t/\","
              "\"text\":\"Say \\\"yes\\\"\\n\u00e9\\t/\"}");
}

TEST(Webhook, StatusesAndTheBytesSent) {
    Endpoint endpoint;
    test::TestApp<> t;
    auto send = [&](const std::string& url, const std::string& text) {
        return t.call("send_webhook", {{"url", url}, {"text", text}});
    };

    const std::string text = "Agent \"build\" waits\nfor you \u00e9\u4e2d";
    EXPECT_EQ(send(endpoint.url("http", "/status/200"), text), Json(nullptr));
    EXPECT_EQ(send(endpoint.url("http", "/status/204"), ""), Json(nullptr));
    const auto requests = endpoint.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["path"], "/status/200");
    EXPECT_EQ(header(requests[0], "Content-Type"), "application/json");
    EXPECT_EQ(body_of(requests[0]), webhook_body(text));
    EXPECT_EQ(body_of(requests[1]), R"({"content":"","message":"","text":""})");

    // Failures name the status, never the URL or any part of it.
    const std::string token = "T0KEN-s3cret";
    for (const char* status : {"404", "500"}) {
        const std::string url = endpoint.url("http", std::string("/status/") + status + "/" + token + "?key=" + token);
        const auto r = send(url, "x");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("webhook: ")) << r.error();
        EXPECT_NE(r.error().find(status), std::string::npos) << r.error();
        EXPECT_EQ(r.error().find(token), std::string::npos) << r.error();
        EXPECT_EQ(r.error().find("127.0.0.1"), std::string::npos) << r.error();
    }
    EXPECT_EQ(send(endpoint.url("http", "/status/404"), "x"),
              err("webhook: HTTP status client error (404 Not Found)"));
}

TEST(Webhook, UrlTestAndClientRejections) {
    Endpoint endpoint;
    test::TestApp<> t;
    const std::string good = endpoint.url("http", "/status/200");
    for (const std::string& url : std::vector<std::string>{"ftp://127.0.0.1/", "HTTP://127.0.0.1/", " " + good, "http:/", ""}) {
        const auto r = t.call("send_webhook", {{"url", url}, {"text", "x"}});
        EXPECT_EQ(r, err("webhook URL must start with http(s)://")) << url;
    }
    EXPECT_TRUE(endpoint.requests().empty());

    const auto bare = t.call("send_webhook", {{"url", "http://"}, {"text", "x"}});
    ASSERT_FALSE(bare);
    EXPECT_TRUE(bare.error().starts_with("webhook: ")) << bare.error();

    // Nobody listening: the cause without the address.
    const std::string closed = "http://user:pa55word@127.0.0.1:" + std::to_string(test::free_port()) + "/hook/T0KEN";
    const auto refused = t.call("send_webhook", {{"url", closed}, {"text", "x"}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("webhook: ")) << refused.error();
    for (const char* secret : {"T0KEN", "pa55word", "127.0.0.1", "/hook"})
        EXPECT_EQ(refused.error().find(secret), std::string::npos) << refused.error();

    const auto missing = t.call("send_webhook", {{"url", good}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("text"), std::string::npos);
}

TEST(Webhook, EndpointThatNeverAnswersTimesOut) {
    Endpoint endpoint;
    test::TestApp<> t;
    const auto started = std::chrono::steady_clock::now();
    const auto r = t.call("send_webhook", {{"url", endpoint.url("http", "/hang/T0KEN")}, {"text", "x"}},
                          std::chrono::seconds(30));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("webhook: ")) << r.error();
    EXPECT_EQ(r.error().find("T0KEN"), std::string::npos) << r.error();
    EXPECT_GE(took, std::chrono::seconds(9)); // the full limit, not an earlier failure
    EXPECT_EQ(endpoint.requests().size(), 1u);
}

TEST(Webhook, HttpsWithATestAuthority) {
    Endpoint endpoint(true);
    const std::string url = endpoint.url("https", "/status/204");
    EXPECT_TRUE(post_webhook(url, "secure", {.ca_file = endpoint.ca().string()}));
    ASSERT_EQ(endpoint.requests().size(), 1u);
    EXPECT_EQ(body_of(endpoint.requests()[0]), webhook_body("secure"));

    const std::string failing = endpoint.url("https", "/status/500/T0KEN");
    EXPECT_EQ(post_webhook(failing, "x", {.ca_file = endpoint.ca().string()}),
              err("webhook: HTTP status server error (500 Internal Server Error)"));

    // Without the test authority the server is not trusted.
    const auto untrusted = post_webhook(url, "x");
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().starts_with("webhook: ")) << untrusted.error();
    EXPECT_EQ(untrusted.error().find("127.0.0.1"), std::string::npos) << untrusted.error();
    EXPECT_EQ(endpoint.requests().size(), 2u);
}

} // namespace
} // namespace ql

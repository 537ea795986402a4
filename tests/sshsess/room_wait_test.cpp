// SSH sessions flooding into a page that takes nothing: their pumps wait for room suspended, so
// the runtime's threads go on with every other command.
#include <mutex>
#include <set>

#include "desktop/event_flow.h"
#include "sshsess_support.h"
#include "store/scoped_env.h"
#include "support/test_app.h"

namespace ql::test {
namespace {

constexpr std::size_t kBound = 256 * 1024;
// More than the runtime's workers (at most 4).
constexpr int kFloods = 6;

// The desktop's queue for one window whose page listens to everything and never takes an event.
class StuckPageSink final : public EventSink {
public:
    StuckPageSink() {
        window_.page_loading();
        for (const char* name : {"ssh-data", "ssh-closed", "ssh-first-key"}) window_.listen(name, true);
        window_.page_ready();
    }
    void emit(std::string_view name, Json payload) override {
        if (name == "ssh-closed") {
            std::lock_guard lock(mutex_);
            closed_.insert(payload["sessionId"].get<std::string>());
        }
        auto text = std::make_shared<const std::string>(json_dump(Json::array({name, payload})));
        std::lock_guard lock(mutex_);
        window_.offer(name, std::move(text));
    }
    Task<void> room() override { return flow_.room(); }

    bool has_room() const override { return flow_.has_room(); }
    std::size_t queued() const { return flow_.queued(); }
    std::size_t closed() const {
        std::lock_guard lock(mutex_);
        return closed_.size();
    }

private:
    EventFlow flow_{kBound};
    mutable std::mutex mutex_;
    WindowQueue window_{flow_};
    std::set<std::string> closed_;
};

TEST(RoomWait, FloodsIntoAStuckPageParkNoRuntimeThread) {
    SharedSshd shared;
    TempProfile profile;
    ScopedEnv env(profile.env());
    TestApp<StuckPageSink> t;
    Json params = key_params(shared.sshd, shared.key);
    params["startup"] = "yes 0123456789abcdef";

    std::vector<std::string> ids;
    for (int i = 0; i < kFloods; ++i) {
        auto r = t.call("ssh_connect", {{"params", params}}, 30s);
        ASSERT_TRUE(r) << r.error();
        ids.push_back(r->get<std::string>());
    }
    for (int i = 0; i < 500 && t.sink.has_room(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(t.sink.has_room()) << "the floods fill the page's queue";

    // Keystrokes (Ctrl+C too) and a new connection still answer while every pump waits.
    for (const auto& id : ids) {
        auto sent = t.call("ssh_send", {{"sessionId", id}, {"b64", base64_encode("\x03")}}, 10s);
        EXPECT_TRUE(sent) << sent.error();
    }
    auto another = t.call("ssh_connect", {{"params", key_params(shared.sshd, shared.key)}}, 30s);
    ASSERT_TRUE(another) << another.error();
    ids.push_back(another->get<std::string>());

    // Each waiting pump went at most one read past the bound.
    std::this_thread::sleep_for(500ms);
    EXPECT_LE(t.sink.queued(), kBound + ids.size() * 512 * 1024);

    // A session waiting for room still ends when asked to.
    for (const auto& id : ids) {
        auto r = t.call("ssh_disconnect", {{"sessionId", id}}, 10s);
        EXPECT_TRUE(r) << r.error();
    }
    for (int i = 0; i < 1000 && t.sink.closed() < ids.size(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(t.sink.closed(), ids.size());
}

} // namespace
} // namespace ql::test

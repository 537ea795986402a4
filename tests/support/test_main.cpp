// The test binaries' main: gtest's own, and a rule for skipped tests. gtest and ctest count a
// GTEST_SKIP as passed, so each skip is printed with why (and appended to $QL_SKIP_LOG when that is
// set; scripts/test lists them at the end). Under CI (CI set, and not "false" or "0") any skip fails
// the binary: a peer that CI needs and cannot start (a tmpfs mount, sshd, the keyring) is a failure.
// Elsewhere a binary whose tests passed but some skipped exits with kSkippedExit, which ctest shows
// as skipped (the tests' SKIP_RETURN_CODE).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kSkippedExit = 77;

bool under_ci() {
    const char* value = std::getenv("CI");
    if (!value) return false;
    const std::string_view v(value);
    return !(v.empty() || v == "0" || v == "false");
}

class SkipListener final : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override { why_.clear(); }
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (result.skipped() && why_.empty()) why_ = result.message();
    }
    void OnTestEnd(const testing::TestInfo& info) override {
        if (!info.result()->Skipped()) return;
        std::string line = std::string(info.test_suite_name()) + "." + info.name() + ": " + (why_.empty() ? "skipped" : why_);
        for (char& c : line)
            if (c == '\n') c = ' ';
        std::printf("[  SKIPPED ] %s\n", line.c_str());
        std::fflush(stdout);
        skipped_.push_back(std::move(line));
    }
    const std::vector<std::string>& skipped() const { return skipped_; }

private:
    std::string why_;
    std::vector<std::string> skipped_;
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    auto* listener = new SkipListener; // the listener list owns it
    testing::UnitTest::GetInstance()->listeners().Append(listener);
    const int status = RUN_ALL_TESTS();
    const auto& skipped = listener->skipped();
    if (skipped.empty()) return status;
    if (const char* log = std::getenv("QL_SKIP_LOG"); log && *log) {
        if (std::FILE* f = std::fopen(log, "a")) {
            for (const auto& line : skipped) std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
    if (status != 0) return status;
    if (under_ci()) {
        std::fprintf(stderr, "%zu test(s) skipped: under CI a skipped test fails the run\n", skipped.size());
        return 1;
    }
    return kSkippedExit;
}

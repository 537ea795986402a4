#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "core/json_writer.h"
#include "support/headless_client.h"
#include "support/temp_profile.h"
#include "usage/model_prices.h"

namespace ql::test {
namespace {

TEST(Headless, AnswersEveryCallAndExitsAtEndOfInput) {
    TempProfile profile;
    HeadlessClient driver(profile.env());
    auto unknown = driver.call("Load_config");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error(), "command Load_config not found");

    auto bad = driver.call("forget_host_key", {{"host", "h"}, {"port", 70000}});
    EXPECT_EQ(bad.error(), "invalid args `port` for command `forget_host_key`: invalid value: integer `70000`, expected u16");

    driver.send_line("this is not json");
    const long last = driver.send("ssh_resize", {{"sessionId", "x"}, {"cols", 1}, {"rows", 2}});
    EXPECT_EQ(driver.finish(), 0);
    // The async call was still answered before the driver exited.
    bool saw_last = false, saw_bad_line = false;
    for (const auto& line : driver.lines()) {
        if (line.value("id", Json()) == Json(last)) saw_last = true;
        if (line.value("id", Json(0)).is_null() && line.contains("err")) saw_bad_line = true;
    }
    EXPECT_TRUE(saw_last);
    EXPECT_TRUE(saw_bad_line);
}

std::string repeat(std::string_view piece, int times) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Nesting the input chose must not reach the copies and the dump, which recurse per level.
TEST(Headless, DeeplyNestedLinesAreRefusedAndTheDriverGoesOn) {
    TempProfile profile;
    HeadlessClient driver(profile.env());
    const std::string kBad = "bad request line: expected {\"id\", \"cmd\", \"args\"}";
    driver.send_line(R"({"id":1,"cmd":"load_config","args":{"deep":)" + repeat("[", 50000) + repeat("]", 50000) + "}}");
    driver.send_line(R"({"id":2,"cmd":"load_config","args":)" + repeat(R"({"a":)", 50000) + "1" + repeat("}", 50000) + "}");
    // 256 levels in all are still a request.
    const long fits = driver.send("config_path", {{"deep", Json::parse(repeat("[", 254) + repeat("]", 254))}});
    auto next = driver.call("config_path");
    ASSERT_TRUE(next.ok) << next.error();
    ASSERT_TRUE(driver.wait_reply(fits).has_value());
    EXPECT_TRUE(driver.wait_reply(fits)->ok);
    int refused = 0;
    for (const auto& line : driver.lines())
        if (line.contains("err") && line["id"].is_null() && line["err"] == kBad) ++refused;
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(driver.finish(), 0);
}

// The places in a process's writable memory where `needle` stands (heap, stacks, anonymous maps).
std::size_t occurrences_in_memory(int pid, const std::string& needle) {
    std::ifstream maps(fmt::format("/proc/{}/maps", pid));
    const int mem = ::open(fmt::format("/proc/{}/mem", pid).c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return std::string::npos;
    std::size_t found = 0;
    std::vector<char> chunk;
    for (std::string line; std::getline(maps, line);) {
        unsigned long begin = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) != 3 || perms[0] != 'r' || perms[1] != 'w') continue;
        chunk.resize(end - begin);
        const ssize_t n = ::pread(mem, chunk.data(), chunk.size(), static_cast<off_t>(begin));
        if (n <= 0) continue;
        for (auto at = std::string_view(chunk.data(), std::size_t(n)).find(needle); at != std::string_view::npos;
             at = std::string_view(chunk.data(), std::size_t(n)).find(needle, at + 1))
            ++found;
    }
    ::close(mem);
    return found;
}

// A core of the driver would show what is still in its memory: texts of lines that carried a
// password, on every path (handled, refused, not even a request), are gone once answered.
TEST(Headless, SecretsOfItsInputLinesDoNotLingerInItsMemory) {
    if (::geteuid() != 0) GTEST_SKIP() << "reading another process's memory needs root here";
    TempProfile profile;
    HeadlessClient driver(profile.env());
    std::vector<std::string> secrets;
    for (int i = 0; i < 7; ++i) secrets.push_back(fmt::format("Zq{}{}-linger-check-{:08x}", i, i, ::getpid() * 7919u + i * 104729u));
    EXPECT_EQ(driver.call("no_such_command", {{"password", secrets[0]}}).error(), "command no_such_command not found");
    EXPECT_FALSE(driver.call("export_bundle", {{"path", "/nonexistent/x"}, {"password", secrets[1]}, {"includeKeys", "yes"}}).ok);
    EXPECT_FALSE(driver.call("ssh_connect", {{"params", {{"user", "u"}, {"auth", "password"}, {"password", secrets[2]}}}}).ok);
    EXPECT_FALSE(driver.call("import_bundle", {{"path", "/nonexistent/x"}, {"password", secrets[3]}}).ok);
    EXPECT_FALSE(driver.call("set_secret", {{"serverId", 7}, {"secret", secrets[4]}}).ok);
    driver.send_line(R"({"id":99,"cmd":"set_secret","args":{"secret":")" + secrets[5] + R"(")"); // cut short
    EXPECT_TRUE(driver.call("config_path", {{"unused", secrets[6]}}).ok);
    ASSERT_TRUE(driver.call("config_path").ok); // everything before has been handled
    for (const auto& secret : secrets) EXPECT_EQ(occurrences_in_memory(driver.pid(), secret), 0u) << secret;
    // The check itself finds what is there: the profile's folder, which the driver's environment holds.
    EXPECT_GT(occurrences_in_memory(driver.pid(), profile.home().string()), 0u);
}

// Replies go out in the record writers' number forms, not in those of another printer.
TEST(Headless, ReplyNumbersKeepTheWritersForms) {
    TempProfile profile;
    HeadlessClient driver(profile.env());
    const std::pair<double, std::string> line_heights[] = {
        {1.0, "1.0"}, {1.25, "1.25"}, {1e13, "1e+13"}, {1.5e-7, "1.5e-7"}, {0.000001, "0.000001"},
        {123456789012.0, "123456790000.0"}, {-0.0, "-0.0"},
    };
    for (const auto& [value, text] : line_heights) {
        ASSERT_TRUE(driver.call("save_settings", {{"settings", {{"lineHeight", value}}}}).ok);
        const long id = driver.send("load_config");
        ASSERT_TRUE(driver.wait_reply(id).has_value());
        const std::string prefix = fmt::format(R"({{"id":{},"ok":)", id);
        int replies = 0;
        for (const auto& line : driver.texts()) {
            if (!line.starts_with(prefix)) continue;
            ++replies;
            EXPECT_NE(line.find(R"("lineHeight":)" + text + ","), std::string::npos) << line;
        }
        EXPECT_EQ(replies, 1) << text;
    }

    // costUsd: one cache-read token of each price tier is below 1e-6 dollars.
    const auto projects = profile.home() / ".claude" / "projects";
    std::filesystem::create_directories(projects);
    std::string log;
    double cost = 0;
    for (const char* model : {"claude-3-5-haiku", "claude-sonnet-4"}) {
        log += fmt::format(R"({{"timestamp":"2099-01-01T00:00:00.000Z","message":{{"model":"{}","usage":{{"cache_read_input_tokens":1}}}}}})", model) + "\n";
        cost += usage_cost(UsageCounts{0, 0, 0, 1}, model_prices(model));
    }
    write_file(projects / "a.jsonl", log);
    const long id = driver.send("usage_today");
    ASSERT_TRUE(driver.wait_reply(id).has_value());
    const std::string expected = R"("costUsd":)" + json_float_text(cost) + ",";
    ASSERT_TRUE(expected.find("e-") != std::string::npos) << expected; // the form that differed
    bool seen = false;
    for (const auto& line : driver.texts())
        if (line.starts_with(fmt::format(R"({{"id":{},"ok":)", id))) seen = line.find(expected) != std::string::npos;
    EXPECT_TRUE(seen) << expected;
}

} // namespace
} // namespace ql::test

/*
 * Runs store commands from many threads in one process and checks that the configuration file ends
 * up holding every update. Eight writers call the commands directly through run(), while one more
 * thread keeps loading the file without taking the lock. Threads report only through atomic
 * counters, which are checked after all of them have been joined. The final load then compares the
 * stored servers with the number of saves made.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "support/recording_sink.h"
#include "fs/config_location.h"
#include "lib/app.h"
#include "lib/command_table.h"
#include "store/config_file.h"
#include "store/scoped_env.h"
#include "support/temp_profile.h"
#include "support/test_app.h"

namespace ql {
namespace {

using test::InlineMainThread;

// Runs the command's synchronous handler on the calling thread, with its argument check first; a
// refused argument returns here as the error. The name must be that of a registered command with
// such a handler.
Result<Json> run(App& app, const std::string& name, Json args) {
    const Command* command = find_command(name);
    Args a(name, std::move(args));
    TRY(check_args(*command, a));
    return command->sync(a, app);
}

// Writers on many threads at once (the commands, and the store's other holders of the lock) lose
// no update, and a reader without the lock always sees a whole file.
TEST(StoreConcurrency, ConcurrentWritersLoseNoUpdate) {
    test::TempProfile profile;
    test::ScopedEnv env(profile.env());
    Runtime runtime;
    RecordingSink sink;
    InlineMainThread main;
    App app{runtime, sink, main};

    constexpr int kThreads = 8, kPerThread = 25;
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0}, reads{0};
    std::thread reader([&] {
        while (writing) {
            if (!load_config_file()) ++failures;
            ++reads;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                // No id is sent, so the store has to make one for each record; the 200 distinct
                // ids expected below rest on that.
                if (!run(app, "save_server", {{"server", {{"name", name}}}})) ++failures;
                if (i % 5 == 0 && !run(app, "save_folders", {{"folders", {name}}})) ++failures;
                if (i % 7 == 0 && !run(app, "forget_host_key", {{"host", name}, {"port", 22}})) ++failures;
            }
        });
    }
    for (auto& w : writers) w.join();
    // Cleared only after the writers are joined, so the reader overlaps all the writes. It has to
    // come before the reader's join, which would otherwise never return.
    writing = false;
    reader.join();

    EXPECT_EQ(failures, 0);
    EXPECT_GT(reads, 0);
    auto config = load_config_file();
    ASSERT_TRUE(config) << config.error();
    std::set<std::string> names, ids;
    for (auto& s : config->servers) {
        names.insert(s.name);
        ids.insert(s.id);
    }
    EXPECT_EQ(names.size(), std::size_t(kThreads * kPerThread));
    EXPECT_EQ(ids.size(), std::size_t(kThreads * kPerThread));
    // Each save_folders replaces the whole list with one name, so whichever call came last leaves
    // exactly one folder.
    EXPECT_EQ(config->folders.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "servers.tmp"));
}

} // namespace
} // namespace ql

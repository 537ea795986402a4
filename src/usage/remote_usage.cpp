#include "usage/remote_usage.h"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <mutex>
#include <optional>

#include "core/unicode.h"
#include "sftp/remote_temporaries.h"
#include "sftp/sftp_channel.h"
#include "sftp/sftp_commands.h"
#include "ssh/connect_chain.h"
#include "ssh/live_registry.h"
#include "usage/usage_cache.h"
#include "usage/usage_tally.h"

namespace ql {
namespace {

constexpr std::size_t kReadPiece = 256 * 1024;

// The file's text from its current offset to its end, or nothing when a request fails. Never
// more than kRemoteTailBytes, whatever the server sends: a file cut there loses its last,
// partial line.
Task<std::optional<std::string>> read_rest(SftpFile& file) {
    std::string text;
    while (text.size() < kRemoteTailBytes) {
        auto reading = file.read(std::min<std::size_t>(kReadPiece, kRemoteTailBytes - text.size()));
        auto piece = co_await std::move(reading);
        if (!piece) co_return std::nullopt;
        if (piece->empty()) co_return text;
        text += *piece;
    }
    const std::size_t lf = text.rfind('\n');
    text.resize(lf == std::string::npos ? 0 : lf + 1);
    co_return text;
}

// The text of one log as the scan reads it: whole, or past the first line feed of its tail.
Task<std::optional<std::string>> read_log(SftpFile& file, std::uint64_t size) {
    if (size > kRemoteTailBytes) {
        auto seeking = file.seek(size - kRemoteTailBytes);
        co_await std::move(seeking);
    }
    auto reading = read_rest(file);
    std::optional<std::string> text = co_await std::move(reading);
    if (!text) co_return std::nullopt;
    if (size > kRemoteTailBytes) {
        const std::size_t lf = text->find('\n');
        text->erase(0, lf == std::string::npos ? text->size() : lf + 1);
    }
    if (!is_valid_utf8(*text)) co_return std::nullopt;
    co_return text;
}

// The reuse attempt runs as a task of its own, so that the deadline never waits on an SFTP
// request: past the deadline the command closes the attempt's SFTP session, which fails what
// the attempt still waits for, and goes on without it.
struct ReuseAttempt {
    using Done = asio::experimental::concurrent_channel<void(asio::error_code, std::optional<UsageTotals>)>;
    explicit ReuseAttempt(asio::any_io_executor ex) : done(ex, 1) {}

    Done done;
    std::mutex mutex;
    std::shared_ptr<SftpClient> client;
    bool abandoned = false;

    // Keeps the attempt's client so that abandon() can close it; false once abandoned.
    bool hold(std::shared_ptr<SftpClient> c) {
        std::lock_guard lock(mutex);
        if (abandoned) {
            c->close();
            return false;
        }
        client = std::move(c);
        return true;
    }
    void abandon() {
        std::lock_guard lock(mutex);
        abandoned = true;
        if (client) client->close();
    }
};

// What earlier uploads to the server left there goes first (remote_temporaries.h).
Task<void> settle_first(SftpClient& client, const std::string& server_id) {
    auto settling = settle_temporaries(client, temporary_record(), server_id);
    co_await std::move(settling);
}

Task<void> run_reuse_attempt(std::shared_ptr<ReuseAttempt> attempt, LiveConnection live, std::string server_id) {
    std::optional<UsageTotals> outcome;
    auto opening = open_sftp_channel(*live->handle);
    auto opened = co_await std::move(opening);
    if (opened && attempt->hold(*opened)) {
        co_await settle_first(**opened, server_id);
        auto scanning = scan_remote_usage(**opened);
        outcome = co_await std::move(scanning);
        (*opened)->close(); // a failure to close is of no consequence
    }
    {
        std::lock_guard lock(attempt->mutex);
        attempt->client.reset();
    }
    live.reset(); // the connection stays with its terminal session
    attempt->done.try_send(asio::error_code{}, std::move(outcome));
}

// The totals read over the live connection within the deadline, or nothing.
Task<std::optional<UsageTotals>> try_live_connection(LiveConnection live, std::string server_id) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    auto attempt = std::make_shared<ReuseAttempt>(executor);
    asio::co_spawn(executor, run_reuse_attempt(attempt, std::move(live), std::move(server_id)), asio::detached);

    asio::steady_timer deadline(executor, kUsageReuseLimit.get());
    auto outcome = co_await (attempt->done.async_receive(asio::experimental::as_tuple(asio::use_awaitable)) ||
                             deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    if (outcome.index() == 0) {
        auto [ec, totals] = std::get<0>(std::move(outcome));
        if (!ec) co_return totals;
    }
    attempt->abandon();
    co_return std::nullopt;
}

} // namespace

std::string remote_logs_folder(std::string_view start) {
    while (start.ends_with('/')) start.remove_suffix(1);
    return std::string(start) + "/.claude/projects";
}

Task<UsageTotals> scan_remote_usage(SftpClient& sftp, std::function<UtcInstant()> clock) {
    std::string start = "/";
    auto resolving = sftp.realpath(".");
    if (auto resolved = co_await std::move(resolving)) start = std::move(*resolved);
    const std::string logs = remote_logs_folder(start);

    auto listing = sftp.read_dir(logs);
    auto projects = co_await std::move(listing);
    if (!projects) co_return UsageTotals{};

    const UtcInstant cutoff = clock().minus_seconds(kUsageWindowSeconds);
    const auto cutoff_seconds = static_cast<std::uint32_t>(std::clamp<std::int64_t>(cutoff.seconds, 0, UINT32_MAX));
    UsageTally tally;
    for (const SftpName& project : *projects) {
        // As the server reports it: a link to a folder is no folder here.
        if (project.filename == "." || project.filename == ".." || !project.attrs.is_dir()) continue;
        const std::string folder = join_remote_path(logs, project.filename);
        auto listing_project = sftp.read_dir(folder);
        auto logs_in = co_await std::move(listing_project);
        if (!logs_in) continue;
        for (const SftpName& log : *logs_in) {
            if (!log.filename.ends_with(".jsonl")) continue;
            if (log.attrs.mtime.value_or(0) < cutoff_seconds) continue;
            auto opening = sftp.open_read(join_remote_path(folder, log.filename));
            auto file = co_await std::move(opening);
            if (!file) continue;
            auto reading = read_log(**file, log.attrs.size.value_or(0));
            std::optional<std::string> text = co_await std::move(reading);
            if (text) accumulate_usage_lines(*text, cutoff, tally);
            auto closing = (*file)->close();
            co_await std::move(closing);
        }
    }
    UsageTotals totals = tally.totals();
    totals.found = true;
    co_return totals;
}

namespace {

// Steps 3 to 8: a connection of the call's own, released when the scan ends.
Task<Result<UsageTotals>> scan_on_new_connection(asio::thread_pool& blocking, std::string server_id) {
    auto connecting = connect_saved_server(blocking, server_id);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return err(std::move(connected.error()));
    // Never registered, and a key learned on it is reported to nobody.
    ChainConnection chain = std::move(*connected);

    auto opening = open_sftp_channel(*chain.handle);
    auto client = co_await std::move(opening);
    if (!client) co_return err(std::move(client.error()));
    co_await settle_first(**client, server_id);
    auto scanning = scan_remote_usage(**client);
    UsageTotals totals = co_await std::move(scanning);
    client->reset(); // the SFTP session goes before the connection it runs on
    co_return totals;
}

} // namespace

Task<Result<Json>> usage_remote_command(Args args, CommandContext& ctx) {
    std::string server_id = CO_TRY(args.text("serverId"));
    std::optional<UsageTotals> totals;
    if (LiveConnection live = find_live_connection(server_id)) {
        auto trying = try_live_connection(std::move(live), server_id);
        totals = co_await std::move(trying);
    }
    if (!totals) {
        auto scanning = scan_on_new_connection(ctx.runtime.blocking_pool(), std::move(server_id));
        Result<UsageTotals> fresh = co_await std::move(scanning);
        if (!fresh) co_return err(std::move(fresh.error()));
        totals = *fresh;
    }
    co_return Json::parse(serialize_usage_totals(*totals));
}

} // namespace ql

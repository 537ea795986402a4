#include "paste/remote_paste.h"

#include <fmt/format.h>

#include "core/wipe.h"
#include "sftp/remote_draft.h"
#include "sftp/remote_temporaries.h"
#include "sftp/sftp_channel.h"
#include "ssh/connect_chain.h"

namespace ql {

namespace {

// A connection of the call's own, or a session's live one held for the call, and the SFTP client
// on it. The client is declared after the connection, so it goes first when the call ends.
struct PasteLink {
    ChainConnection chain;
    LiveConnection live;
    std::shared_ptr<SftpClient> client;
    std::string start_folder; // without trailing "/", empty for the root
};

Task<Result<std::unique_ptr<PasteLink>>> open_paste_client(std::unique_ptr<PasteLink> link,
                                                           std::shared_ptr<SshConnection> connection, std::string server_id) {
    auto opening = open_sftp_channel(*connection);
    auto client = co_await std::move(opening);
    if (!client) co_return err(std::move(client.error()));
    link->client = std::move(*client);
    // What earlier uploads left on this server, a killed program's among them, goes first.
    link->client->set_draft_owner(draft_owner_on(connection, server_id));
    auto settling = settle_temporaries(*link->client, temporary_record(), server_id);
    co_await std::move(settling);

    auto resolving = link->client->realpath(".");
    auto start = co_await std::move(resolving);
    link->start_folder = start ? std::move(*start) : std::string("/");
    while (!link->start_folder.empty() && link->start_folder.back() == '/') link->start_folder.pop_back();
    co_return link;
}

Task<Result<std::unique_ptr<PasteLink>>> open_paste_link(ConnectParams params) {
    const ConnectEnvironment env = default_connect_environment();
    auto connecting = connect_with_timeout(params, env);
    auto connected = co_await std::move(connecting);
    if (params.password) wipe_string(*params.password);
    if (params.passphrase) wipe_string(*params.passphrase);
    if (!connected) co_return err(std::move(connected.error()));

    auto link = std::make_unique<PasteLink>();
    // The learned key is in the store; a paste tells the UI nothing about it.
    link->chain = std::move(*connected);
    auto connection = link->chain.handle;
    auto opening = open_paste_client(std::move(link), std::move(connection), params.serverId.value_or(std::string()));
    co_return co_await std::move(opening);
}

// The bytes, flushed and closed. Errors: "write remote failed: {}", "flush failed: {}", "close
// remote failed: {}".
Task<Result<void>> write_paste(RemoteDraft& draft, const std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty()) {
        auto writing = draft.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (auto wrote = co_await std::move(writing); !wrote) co_return err(fmt::format("write remote failed: {}", wrote.error()));
    }
    auto closing = draft.close();
    auto closed = co_await std::move(closing);
    if (!closed.written) co_return err(fmt::format("flush failed: {}", closed.written.error()));
    if (!closed.closed) co_return err(fmt::format("close remote failed: {}", closed.closed.error()));
    co_return Result<void>{};
}

Task<Result<std::unique_ptr<PasteLink>>> open_live_paste_link(LiveConnection live, std::string server_id) {
    auto link = std::make_unique<PasteLink>();
    link->live = std::move(live);
    auto connection = link->live->handle;
    auto opening = open_paste_client(std::move(link), std::move(connection), std::move(server_id));
    co_return co_await std::move(opening);
}

Task<Result<std::string>> write_paste_file(Task<Result<std::unique_ptr<PasteLink>>> opening, std::vector<std::uint8_t> bytes,
                                           std::string relative_folder, std::string name) {
    auto opened = co_await std::move(opening);
    if (!opened) co_return err(std::move(opened.error()));
    auto& link = *opened;

    // Each level is made in turn, for the user alone; one that exists already, or fails, shows at
    // the open below.
    std::string folder = link->start_folder;
    for (std::size_t at = 0; at <= relative_folder.size();) {
        std::size_t end = relative_folder.find('/', at);
        if (end == std::string::npos) end = relative_folder.size();
        if (end > at) {
            folder += '/';
            folder.append(relative_folder, at, end - at);
            auto making = link->client->mkdir(folder);
            if (co_await std::move(making)) {
                // The server's umask is applied at the make; only the owner may enter.
                auto locking = link->client->set_permissions(folder, kPasteFolderMode);
                (void)co_await std::move(locking);
            }
        }
        at = end + 1;
    }

    const std::string remote = fmt::format("{}/{}", folder, name);
    auto creating = RemoteDraft::create(*link->client, remote, DraftOptions{bytes.size(), kPasteFileMode});
    auto created = co_await std::move(creating);
    if (!created) co_return err(fmt::format("create remote failed: {}", created.error()));
    auto& draft = *created;
    auto writing = write_paste(*draft, bytes);
    auto written = co_await std::move(writing);
    if (written) {
        // The bytes again, for a server that takes files only in place.
        RemoteDraft::Rewrite again = [&bytes](RemoteDraft& d) -> Task<Result<void>> {
            if (bytes.empty()) co_return Result<void>{};
            co_return co_await d.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        };
        auto committing = draft->commit(std::move(again));
        if (auto committed = co_await std::move(committing); !committed)
            written = err(fmt::format("replace remote failed: {}", committed.error()));
    }
    if (!written) {
        co_await draft->discard();
        co_return err(std::move(written.error()));
    }
    co_return remote;
}

} // namespace

Task<Result<std::string>> upload_paste_file(ConnectParams params, std::vector<std::uint8_t> bytes,
                                            std::string relative_folder, std::string name) {
    return write_paste_file(open_paste_link(std::move(params)), std::move(bytes), std::move(relative_folder), std::move(name));
}

Task<Result<std::string>> upload_paste_file(LiveConnection live, std::string server_id, std::vector<std::uint8_t> bytes,
                                            std::string relative_folder, std::string name) {
    return write_paste_file(open_live_paste_link(std::move(live), std::move(server_id)), std::move(bytes),
                            std::move(relative_folder), std::move(name));
}

Task<Result<std::uint32_t>> clear_remote_paste_folder(ConnectParams params) {
    auto opening = open_paste_link(std::move(params));
    auto opened = co_await std::move(opening);
    if (!opened) co_return err(std::move(opened.error()));
    auto& link = *opened;

    std::string_view relative = kRemotePasteFolder;
    while (relative.starts_with('/')) relative.remove_prefix(1);
    while (relative.ends_with('/')) relative.remove_suffix(1);
    const std::string folder = fmt::format("{}/{}", link->start_folder, relative);

    auto reading = link->client->read_dir(folder);
    auto entries = co_await std::move(reading);
    if (!entries) co_return std::uint32_t{0};
    std::uint32_t removed = 0;
    for (const SftpName& entry : *entries) {
        if (entry.filename == "." || entry.filename == "..") continue;
        // An entry without permission bits may be a folder; its removal then fails.
        if (entry.attrs.is_dir()) continue;
        auto removing = link->client->remove(fmt::format("{}/{}", folder, entry.filename));
        if (co_await std::move(removing)) ++removed;
    }
    co_return removed;
}

} // namespace ql

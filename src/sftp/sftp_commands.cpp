#include "sftp/sftp_commands.h"

#include "core/uuid.h"
#include "records/dir_entry_order.h"
#include "records/file_entry.h"
#include "sftp/remote_temporaries.h"
#include "sftp/sftp_channel.h"

namespace ql {
namespace {

FileEntry entry_of(std::string_view folder, SftpName& n) {
    FileEntry e;
    e.path = join_remote_path(folder, n.filename);
    e.name = std::move(n.filename);
    e.isDir = n.attrs.is_dir();
    e.size = n.attrs.size.value_or(0);
    e.mtime = n.attrs.mtime.value_or(0);
    return e;
}

// One request on id's session with nothing to answer; its failure reads "{what} failed: …".
template <class Request>
Task<Result<Json>> one_request(SftpManager& sftp, std::string id, std::string what, Request request) {
    auto session = CO_TRY(get_sftp_session(sftp, id));
    auto running = request(*session->sftp_session);
    auto done = co_await std::move(running);
    if (!done) co_return err(what + " failed: " + done.error());
    co_return Json(nullptr);
}

} // namespace

std::string join_remote_path(std::string_view path, std::string_view name) {
    std::string out(path);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

Task<Result<Json>> sftp_connect_command(Args args, CommandContext& ctx, SftpManager& sftp) {
    const std::string server_id = CO_TRY(args.text("serverId"));
    auto connecting = connect_saved_server(ctx.runtime.blocking_pool(), server_id);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return err(std::move(connected.error()));

    // Declared first so that, on a failure below, the client goes before the connection.
    auto connection = std::make_shared<SftpConnection>();
    connection->chain = std::move(*connected);
    // An SFTP connect reports no learned key; the store has it all the same.
    connection->chain.first_seen_fingerprint.reset();

    auto opening = open_sftp_channel(*connection->chain.handle);
    auto client = co_await std::move(opening);
    if (!client) co_return err(std::move(client.error()));
    connection->sftp_session = std::move(*client);
    connection->sftp_session->set_draft_owner(draft_owner_on(connection->chain.handle, server_id));

    std::string home = "/";
    auto resolving = connection->sftp_session->realpath(".");
    if (auto resolved = co_await std::move(resolving)) home = std::move(*resolved);
    // What earlier sessions left on this server: a killed program, a stream that broke.
    auto settling = settle_temporaries(*connection->sftp_session, temporary_record(), server_id);
    co_await std::move(settling);

    const std::string id = uuid_v4();
    sftp.insert(id, std::move(connection));
    Json reply = Json::object();
    reply["id"] = id;
    reply["home"] = home;
    co_return reply;
}

Task<Result<Json>> sftp_disconnect_command(Args args, CommandContext&, SftpManager& sftp) {
    const std::string id = CO_TRY(args.text("id"));
    sftp.remove(id);
    co_return Json(nullptr);
}

Task<Result<Json>> sftp_list_command(Args args, CommandContext&, SftpManager& sftp) {
    const std::string id = CO_TRY(args.text("id"));
    const std::string path = CO_TRY(args.text("path"));
    auto session = CO_TRY(get_sftp_session(sftp, id));
    auto reading = session->sftp_session->read_dir(path);
    auto names = co_await std::move(reading);
    if (!names) co_return err("read_dir failed: " + names.error());
    std::vector<FileEntry> entries;
    entries.reserve(names->size());
    for (auto& n : *names) {
        if (n.filename == "." || n.filename == "..") continue;
        entries.push_back(entry_of(path, n));
    }
    sort_dir_entries(entries);
    co_return Json::parse(serialize_file_entry(entries));
}

Task<Result<Json>> sftp_mkdir_command(Args args, CommandContext&, SftpManager& sftp) {
    const std::string id = CO_TRY(args.text("id"));
    const std::string path = CO_TRY(args.text("path"));
    auto requesting = one_request(sftp, id, "mkdir", [path](SftpClient& c) { return c.mkdir(path); });
    co_return co_await std::move(requesting);
}

Task<Result<Json>> sftp_remove_command(Args args, CommandContext&, SftpManager& sftp) {
    const std::string id = CO_TRY(args.text("id"));
    const std::string path = CO_TRY(args.text("path"));
    const bool is_dir = CO_TRY(args.boolean("isDir"));
    auto requesting = one_request(sftp, id, is_dir ? "rmdir" : "remove",
                                  [path, is_dir](SftpClient& c) { return is_dir ? c.rmdir(path) : c.remove(path); });
    co_return co_await std::move(requesting);
}

Task<Result<Json>> sftp_rename_command(Args args, CommandContext&, SftpManager& sftp) {
    const std::string id = CO_TRY(args.text("id"));
    const std::string from = CO_TRY(args.text("from"));
    const std::string to = CO_TRY(args.text("to"));
    auto requesting = one_request(sftp, id, "rename", [from, to](SftpClient& c) { return c.rename(from, to); });
    co_return co_await std::move(requesting);
}

} // namespace ql

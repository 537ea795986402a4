#include "sftp/sftp_commands.h"

#include "core/json_text.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "fs/path_text.h"
#include "records/dir_entry_order.h"
#include "records/file_entry.h"
#include "sftp/remote_temporaries.h"
#include "sftp/sftp_channel.h"

namespace ql {
namespace {

// A folder's entries as the listing keeps them until its reply is written: the names one after
// another in one text, the rest in a small record each, the paths made only as they are written,
// so a folder of a hundred thousand entries holds little beyond its reply.
class Listing {
public:
    void add(SftpName&& n) {
        // A reply is UTF-8 text: a name that is not (a file another program named) shows with the
        // replacement character, as in the local listing, instead of failing the whole folder.
        const std::string lossy = is_valid_utf8(n.filename) ? std::string() : utf8_lossy(n.filename);
        const std::string_view name = lossy.empty() ? std::string_view(n.filename) : std::string_view(lossy);
        items_.push_back({static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(name.size()),
                          n.attrs.size.value_or(0), n.attrs.mtime.value_or(0), n.attrs.is_dir()});
        names_.append(name);
    }

    std::size_t size() const { return items_.size(); }

    // The reply's text: the entries in listing order, each path joined as it is written.
    std::string text(std::string_view folder) const {
        const auto order = dir_entry_order(
            items_.size(), [&](std::size_t i) { return name(items_[i]); }, [&](std::size_t i) { return items_[i].is_dir; });
        // {"name":…,"path":…,"isDir":false,"size":…,"mtime":…} and a comma: room for the common
        // case, so the text is not copied while it grows.
        std::string out;
        out.reserve(2 + items_.size() * (folder.size() + 80) + 2 * names_.size());
        out.push_back('[');
        std::string path;
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (k) out.push_back(',');
            const Item& e = items_[order[k]];
            path = join_remote_path(folder, name(e));
            append_file_entry(out, name(e), path, e.is_dir, e.size, e.mtime);
        }
        out.push_back(']');
        return out;
    }

private:
    struct Item {
        std::uint32_t name_at = 0, name_size = 0;
        std::uint64_t size = 0;
        std::uint32_t mtime = 0;
        bool is_dir = false;
    };
    std::string_view name(const Item& e) const { return std::string_view(names_).substr(e.name_at, e.name_size); }

    std::string names_;
    std::vector<Item> items_;
};

// One request on id's session with nothing to answer; its failure reads "{what} failed: …".
template <class Request>
Task<Result<Json>> one_request(SftpManager& sftp, std::string id, std::string what, Request request) {
    auto session = CO_TRY(get_sftp_session(sftp, id));
    auto running = request(*session->sftp_session);
    auto done = co_await std::move(running);
    if (!done) co_return err(what + " failed: " + done.error());
    co_return Json(nullptr);
}

// Entries beyond which a listing's reply is written on the runtime: sorting and writing them
// would hold up the connection's loop thread, where a small one costs less than a hand-off.
constexpr std::size_t kListingWrittenInPlace = 2000;

} // namespace

std::optional<asio::any_io_executor> sftp_session_home(const Args& args, SftpManager& sftp) {
    auto id = args.text("id");
    if (!id) return std::nullopt;
    auto session = sftp.find(*id);
    if (!session || !session->sftp_session) return std::nullopt;
    return session->sftp_session->executor();
}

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

Task<Result<Json>> sftp_list_command(Args args, CommandContext& ctx, SftpManager& sftp) {
    const std::string id = CO_TRY(args.text("id"));
    const std::string path = CO_TRY(args.text("path"));
    auto session = CO_TRY(get_sftp_session(sftp, id));
    auto listing = std::make_shared<Listing>();
    SftpClient::TakeEntry take = [listing](SftpName&& n) {
        if (n.filename != "." && n.filename != "..") listing->add(std::move(n));
    };
    auto reading = session->sftp_session->read_dir_each(path, std::move(take));
    auto read = co_await std::move(reading);
    if (!read) co_return err("read_dir failed: " + read.error());
    std::string text;
    if (listing->size() > kListingWrittenInPlace) {
        auto writing = asio::co_spawn(
            ctx.runtime.executor(), [listing, path]() -> Task<std::string> { co_return listing->text(path); },
            asio::use_awaitable);
        text = co_await std::move(writing);
    } else {
        text = listing->text(path);
    }
    listing.reset();
    co_return json_text(std::move(text));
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

#include "sftp/edit_open.h"

#include "platform/edit_folder.h"
#include "platform/opener.h"
#include "sftp/edit_watch.h"
#include "sftp/local_file.h"
#include "sftp/sftp_transfer.h"
#include "fs/path_text.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

Task<Result<void>> download_copy(SftpClient& client, asio::thread_pool& pool, const std::string& remote,
                                 LocalPlace copy) {
    auto opening = client.open_read(remote);
    auto opened = co_await std::move(opening);
    if (!opened) co_return err("open remote failed: " + opened.error());
    auto creating = LocalFile::create(pool, std::move(copy), 0600);
    auto created = co_await std::move(creating);
    if (!created) co_return err("create temp failed: " + created.error());
    SftpFile& in = **opened;
    LocalFile& out = **created;
    ChunkRead read = [&in](std::size_t n) { return in.read(n); };
    ChunkWrite write = [&out](std::string_view bytes) { return out.write(bytes); };
    auto copying = copy_chunks(std::move(read), std::move(write), "download failed: ", "download failed: ");
    auto copied = co_await std::move(copying);
    if (!copied) co_return err(std::move(copied.error()));
    auto finishing = out.finish();
    auto finished = co_await std::move(finishing);
    if (!finished) co_return err("flush failed: " + finished.error());
    co_return Result<void>{};
}

} // namespace

std::string edit_copy_name(std::string_view remote_path) {
    const auto slash = remote_path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? remote_path : remote_path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find_first_of("\\:") != std::string_view::npos) return "file";
    // A control character has no place in a file name (NUL would cut it short on its way to the system).
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return "file";
    return std::string(name);
}

Task<Result<Json>> sftp_edit_open_command(Args args, CommandContext& ctx, SftpManager& sftp) {
    const std::string id = CO_TRY(args.text("id"));
    const std::string path = CO_TRY(args.text("path"));
    auto lookup = get_sftp_session(sftp, id);
    auto found = co_await std::move(lookup);
    auto session = CO_TRY(std::move(found));
    auto& pool = ctx.runtime.blocking_pool();

    const fs::path folder = CO_TRY(make_edit_folder());
    const LocalPlace place{folder, {}, edit_copy_name(path)};
    const fs::path copy = place.path();
    auto downloading = download_copy(*session->sftp_session, pool, path, place);
    auto downloaded = co_await std::move(downloading);
    if (!downloaded) {
        // Nothing of the user's is in it yet (a failed download leaves no partial copy).
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        co_return err(std::move(downloaded.error()));
    }
    const std::string copy_text = path_text(copy);
    auto open = [copy_native = copy.native()] { return open_with_default_app(copy_native); };
    auto launching = run_blocking(pool, std::move(open));
    auto launched = co_await std::move(launching);
    // The complete copy stays for the user to open by hand; no watcher runs for it.
    if (!launched) co_return err("open editor: " + launched.error());
    EditWatch watch{ctx.events, pool, folder, copy, path, id, session};
    asio::co_spawn(ctx.runtime.executor(), edit_watch_task(std::move(watch)), asio::detached);
    co_return Json(copy_text);
}

} // namespace ql

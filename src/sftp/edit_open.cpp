#include "sftp/edit_open.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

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
    SftpFile& in = **opened;
    // The size of the open file itself, not a listing's: a link shows its target's. A server
    // that cannot say is still held to the limit while the copy is read.
    auto stating = in.stat();
    auto attrs = co_await std::move(stating);
    if (attrs && attrs->size.value_or(0) > kEditCopyLimit)
        co_return err(fmt::format("too large to edit: {} bytes, more than {} MiB", *attrs->size, kEditCopyLimit >> 20));
    auto creating = LocalFile::create(pool, std::move(copy), 0600);
    auto created = co_await std::move(creating);
    if (!created) co_return err("create temp failed: " + created.error());
    LocalFile& out = **created;
    std::uint64_t taken = 0;
    ChunkRead read = [&in, &taken](std::size_t n) -> Task<Result<std::string>> {
        auto reading = in.read(n);
        auto chunk = co_await std::move(reading);
        if (chunk && (taken += chunk->size()) > kEditCopyLimit)
            co_return err(fmt::format("the file grew past {} MiB", kEditCopyLimit >> 20));
        co_return chunk;
    };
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

bool edit_copy_runs_code(std::string_view name) {
    static constexpr std::string_view kRunnable[] = {
        "desktop", "sh", "bash", "zsh", "ksh", "csh", "tcsh", "fish", "command", "run", "appimage",
        "py", "pyw", "pl", "rb", "php", "js", "mjs", "cjs", "jar", "exe", "msi", "bat", "cmd", "com", "ps1",
        "vbs", "vbe", "wsf", "scr", "lnk", "deb", "rpm", "flatpakref", "flatpakrepo",
    };
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= name.size()) return false;
    std::string ext(name.substr(dot + 1));
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return std::find(std::begin(kRunnable), std::end(kRunnable), ext) != std::end(kRunnable);
}

Task<Result<Json>> sftp_edit_open_command(Args args, CommandContext& ctx, SftpManager& sftp) {
    const std::string id = CO_TRY(args.text("id"));
    const std::string path = CO_TRY(args.text("path"));
    auto session = CO_TRY(get_sftp_session(sftp, id));
    auto& pool = ctx.runtime.blocking_pool();

    auto make_folder = [] { return make_edit_folder(); };
    auto making = run_blocking(pool, std::move(make_folder));
    auto made = co_await std::move(making);
    const fs::path folder = CO_TRY(std::move(made));
    const LocalPlace place{folder, {}, edit_copy_name(path)};
    const fs::path copy = place.path();
    auto downloading = download_copy(*session->sftp_session, pool, path, place);
    auto downloaded = co_await std::move(downloading);
    if (!downloaded) {
        // Nothing of the user's is in it yet (a failed download leaves no partial copy).
        auto remove = [folder] {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        };
        auto removing = run_blocking(pool, std::move(remove));
        co_await std::move(removing);
        co_return err(std::move(downloaded.error()));
    }
    const std::string copy_text = path_text(copy);
    // A script or launcher would run, not open: those go to the text editor.
    auto open = [copy_native = copy.native(), as_text = edit_copy_runs_code(place.name)] {
        return as_text ? open_with_text_editor(copy_native) : open_with_default_app(copy_native);
    };
    auto launching = run_blocking(pool, std::move(open));
    auto launched = co_await std::move(launching);
    // The complete copy stays for the user to open by hand; no watcher runs for it.
    if (!launched) co_return err("open editor: " + launched.error());
    EditWatch watch{ctx.events, pool, folder, copy, path, id, session};
    asio::co_spawn(ctx.runtime.executor(), edit_watch_task(std::move(watch)), asio::detached);
    co_return Json(copy_text);
}

} // namespace ql

/*
 * Brings pasted images to a place where they can be opened by path, and empties that place again.
 * The three upload commands differ in where the bytes come from: the clipboard, base64 text or a
 * picked file. Each builds a time-stamped name, and the bytes then go to this computer's paste
 * folder or, when a serverId is given, to the server's. File work and server lookups run on the
 * blocking pool, and the reply is the resulting path as JSON.
 */
#include "paste/paste_commands.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base64.h"
#include "paste/paste_folder.h"
#include "paste/png_image.h"
#include "paste/remote_paste.h"
#include "fs/file_bytes.h"
#include "store/resolve_server.h"

namespace ql {

namespace {

// A server's paste folder; the server is resolved after the file is ready. One that is not saved
// (a quick connect) is reached through its session's live connection.
Task<Result<Json>> paste_to_server(asio::thread_pool& pool, std::string server_id, std::string name,
                                   std::vector<std::uint8_t> bytes) {
    // The id is copied into the job, because server_id is needed again below for the live
    // connection.
    auto resolve = [server_id] { return resolve_server_params_for_connect(server_id); };
    auto resolving = run_blocking(pool, std::move(resolve));
    auto params = co_await std::move(resolving);
    // A saved server wins: live connections are searched only when the lookup failed. If that
    // finds nothing either, the lookup's error is the one reported.
    LiveConnection live = params ? nullptr : find_live_connection(server_id);
    if (!params && !live) co_return err(std::move(params.error()));
    std::string folder = kRemotePasteFolder;
    // When `live` is set, params holds an error and must not be dereferenced. Only the chosen
    // branch is evaluated, so bytes and name are moved once.
    auto uploading = live ? upload_paste_file(std::move(live), server_id, std::move(bytes), std::move(folder), std::move(name))
                          : upload_paste_file(std::move(*params), std::move(bytes), std::move(folder), std::move(name));
    auto remote = co_await std::move(uploading);
    if (!remote) co_return err(std::move(remote).error());
    co_return Json(std::move(*remote));
}

// The shared last step: this computer's paste folder, or the server's.
Task<Result<Json>> deliver_paste(asio::thread_pool& pool, std::optional<std::string> server_id, std::string name,
                                 std::vector<std::uint8_t> bytes) {
    if (!server_id) {
        // The job owns the name and the bytes, so a large image is moved and not copied on its way
        // to the pool.
        auto write = [name = std::move(name), bytes = std::move(bytes)] { return write_local_paste(name, bytes); };
        auto writing = run_blocking(pool, std::move(write));
        auto written = co_await std::move(writing);
        co_return Json(CO_TRY(std::move(written)));
    }
    co_return co_await paste_to_server(pool, std::move(*server_id), std::move(name), std::move(bytes));
}

// Files only, links to files included (the link goes, not its target); folders are not entered.
std::uint32_t clear_local_paste_folder(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened, for instance because nothing was ever pasted, counts as zero
    // files removed and not as an error.
    if (!dir) return 0;
    // This descriptor belongs to `dir` and is closed by closedir, so it must not be closed on its
    // own.
    const int fd = ::dirfd(dir);
    std::uint32_t removed = 0;
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // Flag 0 makes fstatat follow links: a link to a folder is skipped like a folder, and a
        // link whose target is gone fails the call and stays.
        if (::fstatat(fd, d->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
        // unlinkat removes the entry itself, never a link's target. A file that cannot be removed
        // is left out of the count and the loop goes on.
        if (::unlinkat(fd, d->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

} // namespace

Task<Result<Json>> upload_clipboard_image_command(Args args, CommandContext& ctx, Clipboard* clipboard) {
    auto server_id = CO_TRY(args.optional_text("serverId"));
    // No clipboard, or one without an image, is answered with JSON null and not an error, so the
    // caller can tell "nothing to paste" from a failure.
    if (!clipboard) co_return Json(nullptr);
    auto image = clipboard->read_image();
    if (!image) co_return Json(nullptr);
    // The clipboard gives raw RGBA pixels; they are encoded here, so the delivery step sees
    // finished file bytes as it does for the other sources.
    auto png = CO_TRY(clipboard_image_to_png(image->rgba, image->width, image->height));
    std::string name = fmt::format("paste-{}.png", paste_time_stamp());
    co_return co_await deliver_paste(ctx.runtime.blocking_pool(), std::move(server_id), std::move(name), std::move(png));
}

Task<Result<Json>> upload_image_bytes_command(Args args, CommandContext& ctx) {
    auto server_id = CO_TRY(args.optional_text("serverId"));
    const std::string b64 = CO_TRY(args.text("b64"));
    const std::string ext = CO_TRY(args.text("ext"));
    auto bytes = base64_decode(b64);
    if (!bytes) co_return err(fmt::format("bad base64: {}", bytes.error()));
    // The caller's ext enters the name only through paste_extension, never directly.
    std::string name = fmt::format("paste-{}.{}", paste_time_stamp(), paste_extension(ext));
    co_return co_await deliver_paste(ctx.runtime.blocking_pool(), std::move(server_id), std::move(name), std::move(*bytes));
}

Task<Result<Json>> upload_local_image_command(Args args, CommandContext& ctx) {
    auto server_id = CO_TRY(args.optional_text("serverId"));
    const std::string path = CO_TRY(args.text("path"));
    // For this computer the picked file is already where an agent can open it.
    if (!server_id) co_return Json(path);
    auto& pool = ctx.runtime.blocking_pool();
    // The path is copied into the job; the original is still needed for the file name below.
    auto read = [path] { return read_file_bytes(path, true); };
    auto reading = run_blocking(pool, std::move(read));
    auto content = co_await std::move(reading);
    if (!content) co_return err(fmt::format("read file: {}", content.error()));
    // The file's content is copied into the byte vector that the upload takes.
    std::vector<std::uint8_t> bytes(content->begin(), content->end());
    // The stamp comes first here and the picked file's own name follows, in place of the "paste-"
    // prefix of the other two commands.
    std::string name = fmt::format("{}-{}", paste_time_stamp(), picked_file_name(path));
    co_return co_await paste_to_server(pool, std::move(*server_id), std::move(name), std::move(bytes));
}

Task<Result<Json>> clear_paste_images_command(Args args, CommandContext& ctx) {
    auto server_id = CO_TRY(args.optional_text("serverId"));
    auto& pool = ctx.runtime.blocking_pool();
    if (!server_id) {
        // The lambda returns a Result so that a failure of paste_dir inside the job reaches the
        // caller as an error, while an unopenable folder still gives 0.
        auto clear = []() -> Result<std::uint32_t> { return clear_local_paste_folder(TRY(paste_dir())); };
        auto clearing = run_blocking(pool, std::move(clear));
        auto cleared = co_await std::move(clearing);
        co_return Json(CO_TRY(std::move(cleared)));
    }
    auto resolve = [id = *server_id] { return resolve_server_params_for_connect(id); };
    auto resolving = run_blocking(pool, std::move(resolve));
    auto resolved = co_await std::move(resolving);
    auto params = CO_TRY(std::move(resolved));
    auto removed = co_await clear_remote_paste_folder(std::move(params));
    if (!removed) co_return err(std::move(removed).error());
    // The reply is the number of files removed, the same form as for the local folder.
    co_return Json(*removed);
}

} // namespace ql

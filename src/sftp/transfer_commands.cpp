#include "sftp/transfer_commands.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/os_error.h"
#include "sftp/sftp_transfer.h"
#include "sftp/transfer_window.h"
#include "fs/path_text.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

// A listing whose reads keep failing ends after this many failures in a row.
constexpr int kListingFailureLimit = 8;

std::string trim_trailing_slashes(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

// The reply of a transfer: null, or its failure.
Result<Json> transfer_reply(Result<void> outcome) {
    if (!outcome) return err(std::move(outcome.error()));
    return Json(nullptr);
}

// The files of a folder's batch: null, or one error that names the last failure.
struct BatchFailures {
    std::uint32_t failed = 0;
    std::string last;

    void note(Result<void> outcome) {
        if (outcome) return;
        ++failed;
        last = std::move(outcome.error());
    }
    Result<Json> reply() const {
        if (failed > 0) return err(batch_failure_text(failed, last));
        return Json(nullptr);
    }
};

// "\\" is part of a name on this side, but a server that takes it for a separator would climb
// on "..\\x": no part between either separator may be "." or "..".
bool no_dot_part(std::string_view piece) {
    std::size_t start = 0;
    for (;;) {
        const auto back = piece.find('\\', start);
        const auto part = piece.substr(start, back == std::string_view::npos ? std::string_view::npos : back - start);
        if (part == "." || part == "..") return false;
        if (back == std::string_view::npos) return true;
        start = back + 1;
    }
}

// A relative path that stays below the target folder: no empty, "." or ".." piece.
bool stays_below(std::string_view relative) {
    std::size_t start = 0;
    for (;;) {
        const auto slash = relative.find('/', start);
        const auto piece = relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (piece.empty() || !no_dot_part(piece)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// A folder request whose answer is awaited and ignored: a folder that could not be made shows
// as the failures of the files inside it.
Task<void> request_folder(SftpClient& client, std::string path) {
    auto making = client.mkdir(std::move(path));
    (void)co_await std::move(making);
}

} // namespace

std::string batch_failure_text(std::uint32_t failed, std::string_view last) {
    return fmt::format("{} file(s) failed \u2014 {}", failed, last);
}

EntryName classify_remote_entry_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return EntryName::Skip;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return EntryName::Refuse;
    return EntryName::Take;
}

Result<std::vector<WalkEntry>> walk_local_dir(const fs::path& root) {
    std::vector<WalkEntry> found;
    std::vector<fs::path> pending{root};
    const std::string root_text = root.native();
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return err(fmt::format("read_dir {}: {}", path_text(folder), last_os_error_text()));
        int failures = 0;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                // A failed read is skipped like a failed entry, but a listing that keeps failing
                // must end: the walk would never finish otherwise.
                if (errno == 0 || ++failures >= kListingFailureLimit) break;
                continue;
            }
            failures = 0;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            const fs::path path = folder / std::string(name);
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue; // vanished or unreadable: skipped
            if (S_ISLNK(st.st_mode)) continue;           // links are neither followed nor uploaded
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(path);
                continue;
            }
            const std::string& full = path.native();
            if (full.size() <= root_text.size() || full.compare(0, root_text.size(), root_text) != 0) {
                ::closedir(dir);
                return err("prefix not found");
            }
            fs::path relative = path.lexically_relative(root);
            // The native separator is already "/"; a "\\" is part of a name here.
            std::string text = utf8_lossy(relative.native());
            found.push_back(WalkEntry{path, std::move(text), std::uint64_t(st.st_size)});
        }
        ::closedir(dir);
    }
    return found;
}

Task<Result<Json>> sftp_upload_command(Args args, CommandContext& ctx, SftpManager& sftp) {
    const std::string id = CO_TRY(args.text("id"));
    const std::string local = CO_TRY(args.text("local"));
    const std::string remote = CO_TRY(args.text("remote"));
    auto session = CO_TRY(get_sftp_session(sftp, id));
    SftpClient& client = *session->sftp_session;
    auto& pool = ctx.runtime.blocking_pool();

    struct Meta {
        bool folder = false;
        std::uint64_t size = 0;
    };
    auto read_meta = [local]() -> Result<Meta> {
        struct stat st {};
        if (::stat(local.c_str(), &st) != 0) return err(last_os_error_text());
        return Meta{S_ISDIR(st.st_mode), std::uint64_t(st.st_size)};
    };
    auto meta_reading = run_blocking(pool, std::move(read_meta));
    auto meta = co_await std::move(meta_reading);
    if (!meta) co_return err("read local failed: " + meta.error());

    if (!meta->folder) {
        FileTransfer t{ctx.events, pool, client, id, meta->size, 1, 1};
        auto uploading = upload_file(std::move(t), local, remote);
        auto uploaded = co_await std::move(uploading);
        co_return transfer_reply(std::move(uploaded));
    }

    auto walk = [root = fs::path(local)] { return walk_local_dir(root); };
    auto walking = run_blocking(pool, std::move(walk));
    auto walked = co_await std::move(walking);
    auto entries = CO_TRY(std::move(walked));

    const std::string target = trim_trailing_slashes(remote);
    co_await request_folder(client, target);
    std::set<std::string> requested;
    const std::uint64_t count = entries.size();
    // Each file's folders, outer ones first, are asked for before the file starts.
    FilePrepare prepare = [&](std::size_t i) -> Task<void> {
        const std::string& relative = entries[i].relative;
        const auto slash = relative.rfind('/');
        if (slash == std::string::npos || !stays_below(relative)) co_return;
        std::string current = target;
        const std::string_view parents = std::string_view(relative).substr(0, slash);
        std::size_t start = 0;
        for (;;) {
            const auto next = parents.find('/', start);
            current += '/';
            current += parents.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
            if (requested.insert(current).second) co_await request_folder(client, current);
            if (next == std::string_view::npos) break;
            start = next + 1;
        }
    };
    FileStart start = [&](std::size_t i, EventSink& events) -> Task<Result<void>> {
        const WalkEntry& e = entries[i];
        const std::string remote_path = target + "/" + e.relative;
        if (!stays_below(e.relative)) {
            Result<void> refused = err("read local failed: the name leaves the chosen folder");
            emit_sftp_file_done(events, id, remote_name(remote_path), "up", e.size, refused);
            co_return refused;
        }
        FileTransfer t{events, pool, client, id, e.size, i + 1, count};
        auto uploading = upload_file(std::move(t), e.full.native(), remote_path);
        co_return co_await std::move(uploading);
    };
    std::vector<std::uint64_t> sizes;
    sizes.reserve(entries.size());
    for (const WalkEntry& e : entries) sizes.push_back(e.size);
    auto batch = transfer_in_window(ctx.events, std::move(sizes), std::move(prepare), std::move(start));
    auto outcomes = co_await std::move(batch);
    BatchFailures failures;
    for (auto& outcome : outcomes) failures.note(std::move(outcome));
    co_return failures.reply();
}

Task<Result<Json>> sftp_download_command(Args args, CommandContext& ctx, SftpManager& sftp) {
    const std::string id = CO_TRY(args.text("id"));
    const std::string remote = CO_TRY(args.text("remote"));
    const std::string local = CO_TRY(args.text("local"));
    auto session = CO_TRY(get_sftp_session(sftp, id));
    SftpClient& client = *session->sftp_session;
    auto& pool = ctx.runtime.blocking_pool();

    auto stating = client.stat(remote);
    auto attrs = co_await std::move(stating);
    if (!attrs) co_return err("stat remote failed: " + attrs.error());
    const bool folder = attrs->permissions && (*attrs->permissions & 0x4000);
    if (!folder) {
        FileTransfer t{ctx.events, pool, client, id, attrs->size.value_or(0), 1, 1};
        auto downloading = download_file(std::move(t), remote, local);
        auto downloaded = co_await std::move(downloading);
        co_return transfer_reply(std::move(downloaded));
    }

    // The tree as the walk finds it: each folder once, by its parent's index and its name (the
    // root is folder 0), so that a deep tree costs its names and no more.
    struct Folder {
        std::size_t parent;
        std::string name;
    };
    struct File {
        std::size_t folder;
        std::string name;
        std::uint64_t size;
        bool refused = false;
    };
    const std::string remote_root = trim_trailing_slashes(remote);
    std::vector<Folder> folders{{0, {}}};
    auto folders_below = [&folders](std::size_t at) {
        std::vector<std::string> names;
        for (; at != 0; at = folders[at].parent) names.push_back(folders[at].name);
        std::reverse(names.begin(), names.end());
        return names;
    };
    auto remote_of = [&](std::size_t at, std::string_view name) {
        std::string path = remote_root;
        for (const auto& f : folders_below(at)) path += "/" + f;
        if (!name.empty()) path += "/" + std::string(name);
        return path;
    };
    // The chosen folder is the user's own and is taken as it is; every level below it is made
    // and entered without following a link. A folder behind a planted link is still listed, so
    // that its files count as failed ones ("… is a link") and nothing goes through the link.
    const fs::path root(local);
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, 0}}; // a folder and its depth
    std::vector<File> files;
    // A server's tree may never end: the walk stops at its bounds, keeping the folders made.
    std::size_t taken = 0;
    while (!stack.empty()) {
        const auto [at, depth] = stack.back();
        stack.pop_back();
        LocalPlace here{root, folders_below(at), {}};
        auto make = [root, here = std::move(here), at]() -> Result<void> {
            if (at == 0) {
                std::error_code ec;
                fs::create_directories(root, ec);
                if (ec) return err(fmt::format("mkdir {}: {}", path_text(root), os_error_text(ec.value())));
            } else if (auto made = open_place_folder(here, true); !made && !made.error().link) {
                return err(fmt::format("mkdir {}: {}", path_text(here.folder_path()), made.error().cause));
            }
            return {};
        };
        auto making = run_blocking(pool, std::move(make));
        auto made = co_await std::move(making);
        if (!made) co_return err(std::move(made.error()));
        // The root of a remote made of slashes only is listed as "/".
        const std::string listed = remote_of(at, {});
        auto listing = client.read_dir(listed.empty() ? std::string("/") : listed);
        auto names = co_await std::move(listing);
        if (!names) co_return err("read_dir failed: " + names.error());
        for (auto& n : *names) {
            const EntryName verdict = classify_remote_entry_name(n.filename);
            if (verdict == EntryName::Skip) continue;
            if (++taken > kTreeEntryLimit)
                co_return err(fmt::format("read_dir failed: Limit exceeded: a folder tree of more than {} entries", kTreeEntryLimit));
            if (verdict == EntryName::Take && n.attrs.is_dir()) {
                if (depth >= kTreeDepthLimit)
                    co_return err(fmt::format("read_dir failed: Limit exceeded: a folder tree more than {} levels deep", kTreeDepthLimit));
                folders.push_back({at, std::move(n.filename)});
                stack.emplace_back(folders.size() - 1, depth + 1);
                continue;
            }
            files.push_back({at, std::move(n.filename), n.attrs.size.value_or(0), verdict == EntryName::Refuse});
        }
    }

    const std::uint64_t count = files.size();
    FileStart start = [&](std::size_t i, EventSink& events) -> Task<Result<void>> {
        File& f = files[i];
        const std::string file_remote = remote_of(f.folder, f.name);
        if (f.refused) {
            Result<void> refused = err("create local failed: the name holds a control character");
            emit_sftp_file_done(events, id, remote_name(file_remote), "down", f.size, refused);
            co_return refused;
        }
        FileTransfer t{events, pool, client, id, f.size, i + 1, count};
        auto downloading = download_file(std::move(t), file_remote, LocalPlace{root, folders_below(f.folder), f.name});
        co_return co_await std::move(downloading);
    };
    std::vector<std::uint64_t> sizes;
    sizes.reserve(files.size());
    for (const File& f : files) sizes.push_back(f.size);
    auto batch = transfer_in_window(ctx.events, std::move(sizes), nullptr, std::move(start));
    auto outcomes = co_await std::move(batch);
    BatchFailures failures;
    for (auto& outcome : outcomes) failures.note(std::move(outcome));
    co_return failures.reply();
}

} // namespace ql

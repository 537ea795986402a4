#include "usage/usage_cache.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "core/fd.h"
#include "core/unicode.h"

namespace ql {
namespace {

constexpr std::size_t kReadChunk = 1 << 20;
// Reading is spread over a few threads once there is this much to read (a first scan of a
// large history); a scan after a few appended lines stays on its own thread.
constexpr std::uint64_t kParallelBytes = 16 << 20;
constexpr unsigned kMaxReaders = 4;

bool has_jsonl_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false; // ".jsonl" alone has no extension
    return name.substr(dot + 1) == "jsonl";
}

std::string join(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path += name;
    return path;
}

struct Walk {
    std::set<std::pair<dev_t, ino_t>> walked; // also the folders that hold the logs folder
    std::size_t folders = 0;
    std::vector<std::string> out;
};

void collect(const std::string& folder, int depth, Walk& walk) {
    if (depth > kMaxUsageDepth || ++walk.folders > kMaxUsageFolders) return;
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        closedir(dir);
    }
    for (const std::string& name : names) {
        std::string path = join(folder, name);
        struct stat st{};
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (walk.walked.insert({st.st_dev, st.st_ino}).second) collect(path, depth + 1, walk);
        } else if (has_jsonl_extension(name)) {
            walk.out.push_back(std::move(path));
        }
    }
}

// A record leaving the cache means what is counted per key must be worked out again.
void forget_records(UsageFileState& entry, bool& removed) {
    removed = removed || !entry.records.empty();
    entry.records.clear();
    entry.offset = 0;
    entry.skipping = false;
    entry.oldest = {INT64_MAX, 0};
}

void drop_before(UsageFileState& entry, UtcInstant cutoff, bool& removed) {
    if (entry.oldest >= cutoff) return;
    std::erase_if(entry.records, [&](const UsageRecord& r) { return r.instant < cutoff; });
    removed = true;
    entry.oldest = {INT64_MAX, 0};
    for (const UsageRecord& r : entry.records) entry.oldest = std::min(entry.oldest, r.instant);
}

// Parses the complete lines of text into records appended to the entry; a line already older
// than the window gives none.
void take_lines(std::string_view text, UtcInstant cutoff, UsageLineReader& reader, UsageFileState& entry) {
    for_each_log_line(text, [&](std::string_view line) {
        if (line.size() > kMaxUsageLineBytes) return;
        auto record = build_usage_record(reader, line);
        if (!record || record->instant < cutoff) return;
        entry.oldest = std::min(entry.oldest, record->instant);
        entry.records.push_back(std::move(*record));
    });
}

// Reads from the entry's offset to the end of the file, in chunks so that memory holds one chunk
// and a partial line, never a whole large log. The bytes read must all be valid UTF-8, the
// unfinished last line included; otherwise the file counts nothing until a later scan. A partial
// line that grows beyond kMaxUsageLineBytes is dropped, and its bytes up to the next line feed are
// consumed unread (over as many scans as it takes), so it is never held or read again.
void read_new_lines(const std::string& path, UtcInstant cutoff, UsageFileState& entry, UsageLineReader& reader,
                    bool& removed) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.get();
    if (fd < 0) {
        forget_records(entry, removed);
        return;
    }
    std::string pending; // bytes after the last line feed seen so far
    std::uint64_t position = entry.offset;
    std::uint64_t consumed = 0;
    bool skipping = entry.skipping;
    bool ok = true;
    for (;;) {
        const std::size_t kept = pending.size();
        ssize_t n = 0;
        pending.resize_and_overwrite(kept + kReadChunk, [&](char* data, std::size_t) {
            n = pread(fd, data + kept, kReadChunk, static_cast<off_t>(position));
            return kept + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        });
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        position += static_cast<std::uint64_t>(n);
        // Only the new bytes can hold a new line feed: the kept ones had none.
        std::size_t from = kept;
        if (skipping) { // nothing is kept while skipping
            const std::size_t end = pending.find('\n');
            if (end == std::string::npos) {
                consumed += pending.size();
                pending.clear();
                continue;
            }
            consumed += end + 1;
            pending.erase(0, end + 1);
            skipping = false;
            from = 0;
        }
        const std::size_t found = std::string_view(pending).substr(from).rfind('\n');
        if (found == std::string_view::npos) {
            if (pending.size() > kMaxUsageLineBytes) {
                consumed += pending.size();
                std::string().swap(pending);
                skipping = true;
            }
            continue;
        }
        const std::string_view complete(pending.data(), from + found + 1);
        if (!is_valid_utf8(complete)) {
            ok = false;
            break;
        }
        take_lines(complete, cutoff, reader, entry);
        consumed += complete.size();
        pending.erase(0, complete.size());
    }
    file.close();
    if (!ok || !is_valid_utf8(pending)) {
        forget_records(entry, removed);
        return;
    }
    entry.offset += consumed;
    entry.skipping = skipping;
}

// Reads the new lines of each file, on `readers` threads; each file is worked on by one of them.
template <class Work>
void read_files(std::vector<Work>& work, UtcInstant cutoff, unsigned readers) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto reader_loop = [&] {
        try {
            UsageLineReader reader;
            for (std::size_t i; (i = next.fetch_add(1)) < work.size();)
                read_new_lines(*work[i].path, cutoff, *work[i].entry, reader, work[i].removed);
        } catch (...) {
            std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::current_exception();
            next = work.size();
        }
    };
    readers = std::min<unsigned>(readers, static_cast<unsigned>(work.size()));
    if (readers <= 1) {
        reader_loop();
    } else {
        std::vector<std::jthread> threads;
        for (unsigned i = 0; i < readers; ++i) threads.emplace_back(reader_loop);
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace

std::vector<std::string> collect_jsonl_files(const std::filesystem::path& folder) {
    Walk walk;
    // The folder and every folder above it count as walked: a link to one of them would take the
    // walk over the whole profile or file system, and count the logs of other folders.
    if (char* real = realpath(folder.c_str(), nullptr)) {
        for (std::filesystem::path level = real;; level = level.parent_path()) {
            struct stat st{};
            if (stat(level.c_str(), &st) == 0) walk.walked.insert({st.st_dev, st.st_ino});
            if (level == level.parent_path()) break;
        }
        free(real);
    }
    collect(folder.string(), 0, walk);
    return std::move(walk.out);
}

Result<UsageTotals> usage_today_scan(UsageCache& cache, const std::optional<std::filesystem::path>& profile) {
    if (!profile) return err("no home dir");
    const std::filesystem::path logs = *profile / ".claude" / "projects";
    struct stat st{};
    if (stat(logs.c_str(), &st) != 0) return UsageTotals{};

    const std::vector<std::string> files = collect_jsonl_files(logs);
    const UtcInstant cutoff = cache.clock_().minus_seconds(kUsageWindowSeconds);

    std::lock_guard lock(cache.mutex_);
    // A scan that ends abnormally leaves the tally to be rebuilt by the next one.
    const bool tally_was_valid = std::exchange(cache.tally_valid_, false);
    bool removed = false;
    struct Work {
        const std::string* path;
        UsageFileState* entry;
        std::uint64_t length;
        std::size_t before = 0; // records kept from earlier scans; those after it are new
        bool removed = false;
    };
    std::vector<Work> work;
    std::set<std::string_view> seen;
    std::uint64_t to_read = 0;
    for (const std::string& path : files) {
        struct stat file{};
        if (stat(path.c_str(), &file) != 0) continue;
        if (utc_instant(file.st_mtim) < cutoff) continue;
        if (!seen.insert(path).second) continue;
        UsageFileState& entry = cache.files_[path];
        const auto length = static_cast<std::uint64_t>(file.st_size);
        if (length < entry.offset) forget_records(entry, removed);
        drop_before(entry, cutoff, removed);
        if (length > entry.offset) {
            work.push_back({&path, &entry, length, entry.records.size()});
            to_read += length - entry.offset;
        }
    }
    read_files(work, cutoff, to_read >= kParallelBytes ? kMaxReaders : 1);
    for (const Work& w : work) removed = removed || w.removed;

    for (auto it = cache.files_.begin(); it != cache.files_.end();) {
        if (seen.contains(it->first)) {
            ++it;
            continue;
        }
        removed = removed || !it->second.records.empty();
        it = cache.files_.erase(it);
    }

    if (removed || !tally_was_valid) {
        cache.tally_.clear();
        for (const auto& [path, entry] : cache.files_)
            for (const UsageRecord& r : entry.records) cache.tally_.add(r.key, r.counts, r.cost);
    } else {
        for (const Work& w : work)
            for (std::size_t i = w.before; i < w.entry->records.size(); ++i)
                cache.tally_.add(w.entry->records[i].key, w.entry->records[i].counts, w.entry->records[i].cost);
    }
    cache.tally_valid_ = true;
    UsageTotals totals = cache.tally_.totals();
    totals.found = true;
    return totals;
}

} // namespace ql
